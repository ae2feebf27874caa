#include "xmlpdu/infra/ScriptStream.h"

namespace brannick::xmlpdu {

void TScriptStream::XMLOpenTagLn(std::string_view tag) {
  if (!LineNotEmpty) IndentLine();
  FText += '<';
  FText.append(tag);
  FText.append(">\r\n", 3);
  LineNotEmpty = false;
}

void TScriptStream::XMLCloseTagLn(std::string_view tag) {
  if (!LineNotEmpty) IndentLine();
  FText.append("</", 2);
  FText.append(tag);
  FText.append(">\r\n", 3);
  LineNotEmpty = false;
}

void TScriptStream::EmitTagAttrLn(std::string_view tag, std::string_view attr, std::string_view value) {
  if (!LineNotEmpty) IndentLine();
  FText += '<';
  FText.append(tag);
  FText += ' ';
  FText.append(attr);
  FText.append("=\"", 2);
  FText.append(value);
  FText.append("\" />\r\n", 6);
  LineNotEmpty = false;
}

void TScriptStream::EmitListOpenLn(std::string_view tag, std::string_view attr, unsigned count) {
  static constexpr char digits[] = "0123456789ABCDEF";
  char hex[8];
  int n = 0;
  for (unsigned v = count; v != 0 || n < 4; v >>= 4)
    hex[n++] = digits[v & 0xF];
  if (!LineNotEmpty) IndentLine();
  FText += '<';
  FText.append(tag);
  FText += ' ';
  FText.append(attr);
  FText.append("=\"", 2);
  while (n > 0)
    FText += hex[--n];
  FText.append("\" >\r\n", 5);
  LineNotEmpty = false;
}

}  // namespace brannick::xmlpdu
