/*
 * Turns a service's claims, description and drawings texts into one full-text XML document by
 * plain string searches rather than an XML parser. Image references are pointed at a folder
 * derived from the database, the publication date and the application number, and the DTD and
 * stylesheet paths are made relative. A tag that is not found leaves the text as it was.
 */
#include "engine/xml_packaging.h"

#include <algorithm>
#include <cctype>

namespace kelda {

namespace {

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // All-whitespace text gives empty; otherwise the text is cut from the first to the last
  // non-whitespace character.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

void ReplaceFirst(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The first start tag of element `name` ("<name>" or "<name" with attributes), npos when there is none.
size_t FindStartTag(const std::string& text, const std::string& name) {
  const std::string open = "<" + name;
  // A '>' or whitespace must follow the name, so searching "description" skips
  // "<description-of-drawings"; after a miss the search resumes one character past it.
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const size_t next = at + open.size();
    if (next < text.size() && (text[next] == '>' || std::isspace(static_cast<unsigned char>(text[next]))))
      return at;
  }
  return std::string::npos;
}

// Inserts the element <name>...</name> of `source` before the first </application-body> of `target`. The
// element is found with or without attributes on its start tag: the service writes ids on it, and an element
// missed here would be silently missing from the document.
void MoveElement(std::string& target, const std::string& source, const std::string& name) {
  const std::string close = "</" + name + ">";
  const auto begin = FindStartTag(source, name);
  if (begin == std::string::npos) return;
  const auto end = source.find(close, begin);
  if (end == std::string::npos) return;
  const auto body = target.find("</application-body>");
  if (body == std::string::npos) return;
  // The element keeps its own tags and is framed by newlines; nothing is inserted when it is
  // unclosed or when the target lacks </application-body>.
  target.insert(body, "\n" + source.substr(begin, end + close.size() - begin) + "\n");
}

}  // namespace

std::optional<std::string> ImageFolder(const std::string& dbName, const std::string& pubDate,
                                       const std::string& applicationNumber) {
  const std::string db = Upper(Trimmed(dbName));
  std::string folder;
  if (db == "FMZL") {
    folder = "XmlData/FM/";
  } else if (db == "SYXX") {
    folder = "XmlData/XX/";
  } else if (db == "FMSQ") {
    folder = "XmlData/SQ/";
  } else {
    return std::nullopt;
  }
  std::string date = pubDate;
  // "2010.05.12" becomes "20100512"; " CN2010123 " as the number becomes "2010123", giving for
  // FMZL "XmlData/FM/20100512/2010123".
  date.erase(std::remove(date.begin(), date.end(), '.'), date.end());
  std::string number = Trimmed(applicationNumber);
  if (number.starts_with("CN")) number.erase(0, 2);
  return folder + date + "/" + number;
}

std::string RewriteImageReferences(const std::string& text, const std::string& imageBase) {
  std::string out = text;
  size_t position = out.find("<img");
  while (position != std::string::npos) {
    // Searching from the <img, the first quoted value after any "file" text is taken, whichever
    // attribute holds it.
    const auto file = out.find("file", position);
    if (file == std::string::npos) break;
    const auto open = out.find('"', file);
    if (open == std::string::npos) break;
    const auto close = out.find('"', open + 1);
    if (close == std::string::npos) break;
    const std::string value = out.substr(open + 1, close - open - 1);
    std::string name = Upper(value);
    // The ending is checked on the value as received, with case: "a.tif" becomes "A.TIF", and only
    // "a.TIF" becomes "A.GIF".
    if (value.ends_with("TIF")) name.replace(name.size() - 3, 3, "GIF");
    const std::string replacement = imageBase + "/" + name;
    out.replace(open + 1, value.size(), replacement);
    // Resumes past the new closing quote, so a replacement containing "<img" is not visited again.
    position = out.find("<img", open + 1 + replacement.size() + 1);
  }
  return out;
}

std::string AssembleFullTextXml(const std::string& claims, const std::string& description,
                                const std::string& drawings) {
  std::string document = claims;
  // Only the first occurrence of each path is rewritten.
  ReplaceFirst(document, "dtd/cn-patent-document-06-10-27.dtd", "../../dtd/cn-patent-document-06-10-27.dtd");
  ReplaceFirst(document, "xsl/XSL0117new.xsl", "../../xsl/XSL0117new.xsl");
  // Description is inserted first, so the two end up before </application-body> in the order
  // description, drawings.
  MoveElement(document, description, "description");
  MoveElement(document, drawings, "drawings");
  return document;
}

std::string DatabaseFolderName(const std::string& dbName) {
  std::string name = Trimmed(dbName);
  return name.empty() ? "Other" : name;
}

}  // namespace kelda
