#include "xmlpdu/infra/ScriptStream.h"

namespace brannick::xmlpdu {

void TScriptStream::XMLOpenTagLn(std::string_view tag) {
  if (!LineNotEmpty) FText.append(static_cast<size_t>(Indent > 0 ? Indent : 0) * 2, ' ');
  FText += '<';
  FText.append(tag);
  FText.append(">\r\n", 3);
  LineNotEmpty = false;
}

void TScriptStream::XMLCloseTagLn(std::string_view tag) {
  if (!LineNotEmpty) FText.append(static_cast<size_t>(Indent > 0 ? Indent : 0) * 2, ' ');
  FText.append("</", 2);
  FText.append(tag);
  FText.append(">\r\n", 3);
  LineNotEmpty = false;
}

}  // namespace brannick::xmlpdu
