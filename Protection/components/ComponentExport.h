// The one export macro of the crypto components: everything else in them stays hidden.
#pragma once

#if defined(BRANNICK_COMPONENT_BUILD)
#define BRANNICK_COMPONENT_EXPORT __attribute__((visibility("default")))
#else
#define BRANNICK_COMPONENT_EXPORT
#endif
