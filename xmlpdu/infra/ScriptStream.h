// The indenting writer that produces the canonical XML layout: two spaces per level, CR LF line ends.
#pragma once

#include <string>
#include <string_view>

namespace brannick::xmlpdu {

class TScriptStream {
 public:
  bool LineNotEmpty = false;
  int Indent = 0;

  void Emit(std::string_view s) {
    if (!LineNotEmpty) IndentLine();
    FText.append(s);
    LineNotEmpty = true;
  }
  void EmitLn(std::string_view s) {
    Emit(s);
    FText.append("\r\n", 2);
    LineNotEmpty = false;
  }
  void XMLOpenTagLn(std::string_view tag);
  void XMLCloseTagLn(std::string_view tag);
  // One complete line <tag attr="value" />, written straight into the text: the leaf lines are
  // most of what a large value writes.
  void EmitTagAttrLn(std::string_view tag, std::string_view attr, std::string_view value);
  // The opening line of a list: <tag attr="HHHH" > with the count in at least four hex digits.
  void EmitListOpenLn(std::string_view tag, std::string_view attr, unsigned count);

  const std::string& AsString() const { return FText; }
  std::string TakeString() { return std::move(FText); }

 private:
  void IndentLine() { FText.append(static_cast<size_t>(Indent > 0 ? Indent : 0) * 2, ' '); }
  std::string FText;
};

}  // namespace brannick::xmlpdu
