#pragma once

#include <optional>
#include <string>

namespace kelda {

// The image folder of a document on the image server: the folder of its database ("XmlData/FM/" for FMZL,
// "XmlData/XX/" for SYXX, "XmlData/SQ/" for FMSQ, compared without regard to case), its publication date
// without dots, "/", and its application number trimmed and without a leading "CN". Nothing for any other
// database: such documents have no full text on the image server.
std::optional<std::string> ImageFolder(const std::string& dbName, const std::string& pubDate,
                                       const std::string& applicationNumber);

// Points every <img ... file="..."> of `text` at the image server: the value becomes
// imageBase + "/" + the value upper-cased, with a received "TIF" ending turned into "GIF".
std::string RewriteImageReferences(const std::string& text, const std::string& imageBase);

// One self-contained full-text document: the claims document with its DTD and stylesheet references made
// relative to the shared folders two levels up, and the description and drawings elements moved in before
// its </application-body>.
std::string AssembleFullTextXml(const std::string& claims, const std::string& description,
                                const std::string& drawings);

// The database-name folder of a document: its trimmed name, or "Other" when it has none.
std::string DatabaseFolderName(const std::string& dbName);

}  // namespace kelda
