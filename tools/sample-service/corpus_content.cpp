// Full texts of a document: a small PDF and the three XML parts (claims, description, drawings).
#include "corpus.h"
#include "text.h"

namespace sample {

std::string Corpus::pdf(const Document& doc) const {
  // Standard fonts cannot show Chinese, so the page carries the numbers and dates only.
  std::string content =
      format("BT /F1 18 Tf 72 760 Td (%s) Tj 0 -28 Td /F1 12 Tf (Application %s, published %s) Tj ET",
             doc.pubNumber.c_str(), doc.appNumber.c_str(), doc.pubDate.c_str());
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
      ">> >> >>",
      format("<< /Length %zu >>\nstream\n%s\nendstream", content.size(), content.c_str()),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t k = 0; k < objects.size(); ++k) {
    offsets.push_back(out.size());
    out += format("%zu 0 obj\n", k + 1) + objects[k] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += format("xref\n0 %zu\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t offset : offsets) out += format("%010zu 00000 n \n", offset);
  out += format("trailer\n<< /Size %zu /Root 1 0 R >>\nstartxref\n%zu\n%%%%EOF\n", objects.size() + 1, xref);
  return out;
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
  bool lower = mix(seed, doc.index, 17) % 7 == 0;
  return format(lower ? "%s%05d.tif" : "%s%05d.TIF", prefix, n);
}

std::string Corpus::claimsXml(const Document& doc) const {
  if (!doc.hasXml) return {};
  std::string out = xmlHead() + documentOpen(doc) + "<application-body>\n<claims id=\"cl0001\">\n";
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
