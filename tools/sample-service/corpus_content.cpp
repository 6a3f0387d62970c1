// Full texts of a document: a small PDF and the three XML parts (claims, description, drawings); and the
// gazette page images.
#include <cstdint>
#include <iterator>

#include "corpus.h"
#include "text.h"

namespace sample {

// Builds a one-page PDF by hand: five objects numbered 1 to 5 in vector order, a cross-reference
// table of their byte offsets, and a trailer that points at that table.
std::string Corpus::pdf(const Document& doc) const {
  // Standard fonts cannot show Chinese, so the page carries the numbers and dates only.
  std::string content =
      format("BT /F1 18 Tf 72 760 Td (%s) Tj 0 -28 Td /F1 12 Tf (Application %s, published %s) Tj ET",
             doc.pubNumber.c_str(), doc.appNumber.c_str(), doc.pubDate.c_str());
  // The objects refer to each other by number, so their order is fixed: the catalog (1) names the
  // page tree (2), which names the page (3), whose contents and font are objects 4 and 5. The
  // stream /Length is the exact byte count of content.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
      ">> >> >>",
      format("<< /Length %zu >>\nstream\n%s\nendstream", content.size(), content.c_str()),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  // Each offset is taken before its object is appended, so it is the position of "k 0 obj" in out;
  // the nine-byte header line comes first, so the first object sits at offset 9.
  for (size_t k = 0; k < objects.size(); ++k) {
    offsets.push_back(out.size());
    out += format("%zu 0 obj\n", k + 1) + objects[k] + "\nendobj\n";
  }
  size_t xref = out.size();
  // Entry 0 is the free head of the list, so the table has objects.size() + 1 entries, here 6.
  // Each following line is exactly 20 bytes, because the offset has ten digits and a space comes
  // before the newline.
  out += format("xref\n0 %zu\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t offset : offsets) out += format("%010zu 00000 n \n", offset);
  // startxref gives the byte position of the "xref" keyword, saved before the table was written;
  // the doubled %% in the format becomes the "%%EOF" end marker.
  out += format("trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n", objects.size() + 1, xref);
  return out;
}

namespace {

// Appends the low `bytes` bytes of value, least significant first, so 110 with 2 bytes gives 0x6E
// then 0x00. This matches the "II" byte order written in the TIFF header.
void littleEndian(std::string& out, uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// A one-pixel grey page, uncompressed, as the smallest TIFF a viewer opens.
std::string tiffPage() {
  // Each entry is written as tag, type, a count of 1 and the value, 12 bytes in all.
  const struct {
    uint16_t tag, type;
    uint32_t value;
  } entries[] = {
      {256, 3, 1}, {257, 3, 1},   {258, 3, 8}, {259, 3, 1},   // width, height, bits, no compression
      {262, 3, 1}, {273, 4, 110}, {278, 3, 1}, {279, 4, 1}};  // grey, strip at 110, one row, one byte
  // The image data must land where tag 273 points: 8 header bytes, a 2-byte entry count, 8 entries
  // of 12 bytes and the 4-byte link make 110, so the byte appended last is the single pixel.
  // Adding or removing an entry moves that byte, and the 273 value would have to follow.
  std::string out = "II*";
  out += '\0';
  littleEndian(out, 8, 4);
  littleEndian(out, static_cast<uint32_t>(std::size(entries)), 2);
  for (const auto& e : entries) {
    littleEndian(out, e.tag, 2);
    littleEndian(out, e.type, 2);
    littleEndian(out, 1, 4);
    littleEndian(out, e.value, 4);
  }
  littleEndian(out, 0, 4);  // no further directory
  out += '\x80';
  return out;
}

// An 8x8 grey baseline JPEG: one block whose only coefficient is a zero DC, coded with one-symbol tables.
std::string jpegPage() {
  // The segments are built as std::string with explicit lengths because they contain zero bytes,
  // and a plain C string would end at the first one.
  std::string out = "\xFF\xD8";
  out += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
  out += std::string("\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00", 13);
  // The same table segment is written once for each class byte in this list, so both tables take
  // the one-symbol form.
  for (char tableClass : {'\x00', '\x10'}) {
    out += std::string("\xFF\xC4\x00\x14", 4) + tableClass + '\x01' + std::string(15, '\0') + '\0';
  }
  out += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  out += '\x3F';  // DC category 0, end of block, padded with ones
  out += "\xFF\xD9";
  return out;
}

}  // namespace

// Accepts only "<8 digits>/<anything>/<6 digits>.<3 characters>". The middle part is not parsed;
// it is compared later with the document's own gazettePath.
bool Corpus::gazetteImage(const std::string& path, std::string& content, std::string& contentType) const {
  const auto parts = split(path, '/');
  if (parts.size() != 3 || parts[0].size() != 8 || parts[2].size() != 10 ||
      parts[0].find_first_not_of("0123456789") != std::string::npos ||
      parts[2].find_first_not_of("0123456789", 0) != 6 || parts[2][6] != '.')
    return false;
  // The digit checks above keep these conversions from throwing.
  const int64_t day = daysFromCivil(std::stoll(parts[0].substr(0, 4)), std::stoll(parts[0].substr(4, 2)),
                                    std::stoll(parts[0].substr(6, 2)));
  const int page = std::stoi(parts[2].substr(0, 6));
  if (page < 1 || day < m_firstDay) return false;
  // Page n of a day's gazette is the nth document published that day, because publication days
  // never decrease with the index. If the day's first index is 500, page 3 is index 502, and the
  // pubDay test refuses it when 502 already falls on the next day.
  const uint64_t index = firstIndexOnOrAfter(day) + static_cast<uint64_t>(page - 1);
  if (index >= m_docs || pubDay(index) != day) return false;
  const Document doc = document(index);
  const bool design = doc.patType == "3";
  // The date part and the middle part must match gazettePath exactly. The ending must be "jpg" for
  // designs (patType "3") and "tif" for other kinds, so an ending of "TIF" is refused.
  if (doc.gazettePath != parts[0] + "/" + parts[1] || parts[2].substr(7) != (design ? "jpg" : "tif"))
    return false;
  content = design ? jpegPage() : tiffPage();
  contentType = design ? "image/jpeg" : "image/tiff";
  return true;
}

static std::string xmlHead() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE cn-patent-document SYSTEM \"dtd/cn-patent-document-06-10-27.dtd\">\n"
         "<?xml-stylesheet type=\"text/xsl\" href=\"xsl/XSL0117new.xsl\"?>\n";
}

static std::string documentOpen(const Document& doc) {
  return format("<cn-patent-document dtd-version=\"V2.1\" file=\"%s.XML\" lang=\"zh\" country=\"CN\">\n",
                doc.pubNumber.c_str());
}

// Image names keep the upper-case "TIF" ending most of the time; a few documents carry a lower-case one, as
// older data does.
static std::string imageName(const Document& doc, const char* prefix, int n, uint64_t seed) {
  // The name is lower case when mix(seed, index, 17) is a multiple of 7. The figure number n is
  // not passed to mix, so every image of one document gets the same ending.
  bool lower = mix(seed, doc.index, 17) % 7 == 0;
  return format(lower ? "%s%05d.tif" : "%s%05d.TIF", prefix, n);
}

std::string Corpus::claimsXml(const Document& doc) const {
  if (!doc.hasXml) return {};
  std::string out = xmlHead() + documentOpen(doc) + "<application-body>\n<claims id=\"cl0001\">\n";
  // The document gets one to four claims. Claim 1 stands alone, and each later claim opens by
  // referring back to claim 1.
  int claims = 1 + static_cast<int>(mix(m_seed, doc.index, 21) % 4);
  for (int k = 1; k <= claims; ++k) {
    out += format("<claim id=\"cl%04d\" num=\"%d\"><claim-text>%d. %s%s。</claim-text></claim>\n", k, k, k,
                  k == 1 ? "" : "根据权利要求1所述的", doc.title.c_str());
  }
  out += "</claims>\n</application-body>\n</cn-patent-document>\n";
  return out;
}

std::string Corpus::descriptionXml(const Document& doc) const {
  if (!doc.hasXml) return {};
  std::string out = xmlHead() + documentOpen(doc) + "<application-body>\n<description id=\"de0001\">\n";
  out += "<invention-title id=\"tilte1\">" + doc.title + "</invention-title>\n";
  out +=
      "<technical-field><p id=\"p0001\" num=\"0001\">本发明涉及" + doc.title + "。</p></technical-field>\n";
  out += "<disclosure><p id=\"p0002\" num=\"0002\">" + doc.abstractText + "</p>\n";
  // A formula image is added when the mixed value is a multiple of 3; it is named with prefix "C"
  // and number 1.
  if (mix(m_seed, doc.index, 22) % 3 == 0) {
    out += "<p id=\"p0003\" num=\"0003\"><maths id=\"math0001\" num=\"0001\"><img id=\"imgf0001\" file=\"" +
           imageName(doc, "C", 1, m_seed) +
           "\" wi=\"60\" he=\"12\" img-content=\"drawing\" img-format=\"tif\"/></maths></p>\n";
  }
  out += "</disclosure>\n</description>\n</application-body>\n</cn-patent-document>\n";
  return out;
}

std::string Corpus::drawingsXml(const Document& doc) const {
  if (!doc.hasXml) return {};
  // The document gets zero to three figures. Zero returns the same empty string as a document
  // without XML, so callers cannot tell the two cases apart.
  int figures = static_cast<int>(mix(m_seed, doc.index, 23) % 4);  // some documents have no drawings
  if (figures == 0) return {};
  std::string out = xmlHead() + documentOpen(doc) + "<application-body>\n<drawings id=\"dr0001\">\n";
  for (int k = 1; k <= figures; ++k) {
    out += format(
        "<figure id=\"f%04d\" num=\"%d\"><img id=\"if%04d\" file=\"%s\" wi=\"150\" he=\"120\" "
        "img-content=\"drawing\" img-format=\"tif\"/></figure>\n",
        k, k, k, imageName(doc, "D", k, m_seed).c_str());
  }
  out += "</drawings>\n</application-body>\n</cn-patent-document>\n";
  return out;
}

}  // namespace sample
