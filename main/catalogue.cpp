#include "catalogue.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <libxml/xmlreader.h>
#include <libxml/xmlversion.h>
#include <sys/stat.h>

#include "run_context.h"

namespace {

// The attributes the reader acts on.
enum class Attr : uint8_t { kName, kVenId, kDevId, kPSID, kRom, kFwFile, kSubVenId, kSubDevId };
constexpr int kValued = 6;  // the kinds before kSubVenId carry a value that is used

constexpr struct {
  const char* name;
  Attr attr;
} kAttrNames[] = {{"name", Attr::kName},         {"venid", Attr::kVenId}, {"devid", Attr::kDevId},
                  {"subvenid", Attr::kSubVenId}, {"PSID", Attr::kPSID},   {"subdevid", Attr::kSubDevId},
                  {"rom", Attr::kRom},           {"fwFile", Attr::kFwFile}};

// One attribute as met in document order; its value is a slice of the reading's value
// text (libxml2 keeps attribute values far below 4 GiB).
struct AttrValue {
  Attr attr;
  bool has_value;  // false: a null value, or "subvenid"/"subdevid" (values not used)
  uint32_t length;
  size_t offset;
};

// The attributes of one node, split at its first "subdevid". Before it every attribute
// is read and, kind by kind, only the last one counts: it overwrites its identifying
// field, or the version or image name of the entry that fitted last. The attributes
// after it are read only when the node's entry fits, one by one in order.
struct NodeAttrs {
  int32_t last[kValued];  // index of the last attribute of each valued kind before "subdevid", or -1
  bool subvenid = false;  // a "subvenid" before "subdevid"
  bool compares = false;  // the node has a "subdevid"
  uint32_t rest_begin = 0, rest_end = 0;  // its attributes after the first "subdevid"
};

using XmlReader = std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)>;

}  // namespace

// One reading of the catalogue: the nodes with attributes that matter, in document
// order, up to the end of the document or its first error.
struct CatalogueCache {
  bool loaded = false;
  std::vector<NodeAttrs> nodes;
  std::vector<AttrValue> attrs;
  std::string values;  // the attributes' values, one after the other

  std::optional<std::string_view> value(int32_t idx) const {
    if (idx < 0 || !attrs[static_cast<size_t>(idx)].has_value) return std::nullopt;
    const AttrValue& a = attrs[static_cast<size_t>(idx)];
    return std::string_view(values.data() + a.offset, a.length);
  }
};

namespace {

bool classify(const xmlChar* name, Attr* attr) {
  if (!name) return false;
  for (const auto& a : kAttrNames) {
    if (name[0] != static_cast<xmlChar>(a.name[0])) continue;
    if (xmlStrcmp(name, reinterpret_cast<const xmlChar*>(a.name)) == 0) {
      *attr = a.attr;
      return true;
    }
  }
  return false;
}

// Adds the current attribute of the reader to `out`.
void add_attr(xmlTextReader* r, Attr attr, CatalogueCache* out) {
  AttrValue a{attr, false, 0, out->values.size()};
  if (static_cast<int>(attr) < kValued) {
    if (const xmlChar* v = xmlTextReaderConstValue(r)) {
      const char* text = reinterpret_cast<const char*>(v);
      const size_t len = strlen(text);
      a.has_value = true;
      a.length = static_cast<uint32_t>(std::min<size_t>(len, UINT32_MAX));
      out->values.append(text, a.length);
    }
  }
  out->attrs.push_back(a);
}

// Reads the attributes of the reader's current node into `out`.
void read_node(xmlTextReader* r, CatalogueCache* out) {
  const int n = xmlTextReaderAttributeCount(r);
  NodeAttrs node;
  std::fill(std::begin(node.last), std::end(node.last), -1);
  bool any = false;
  for (int k = 0; k < n; ++k) {
    if (xmlTextReaderMoveToNextAttribute(r) != 1) continue;
    Attr attr;
    if (!classify(xmlTextReaderConstName(r), &attr)) continue;
    any = true;
    if (node.compares) {  // after "subdevid": kept in order
      add_attr(r, attr, out);
      node.rest_end = static_cast<uint32_t>(out->attrs.size());
    } else if (attr == Attr::kSubDevId) {
      node.compares = true;
      node.rest_begin = node.rest_end = static_cast<uint32_t>(out->attrs.size());
    } else if (attr == Attr::kSubVenId) {
      node.subvenid = true;
    } else {
      node.last[static_cast<int>(attr)] = static_cast<int32_t>(out->attrs.size());
      add_attr(r, attr, out);
    }
  }
  if (any) out->nodes.push_back(node);
}

// Reads the catalogue into `out`; false when it cannot be opened. Only a regular file
// counts: the XML reader would take a directory for an empty document and wait for
// ever on a named pipe without a writer.
bool load_catalogue(const char* path, CatalogueCache* out) {
  xmlCheckVersion(20706);
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return false;
  XmlReader reader(xmlReaderForFile(path, nullptr, 0), &xmlFreeTextReader);
  if (!reader) return false;
  for (int ret = xmlTextReaderRead(reader.get()); ret == 1; ret = xmlTextReaderRead(reader.get()))
    read_node(reader.get(), out);
  out->loaded = true;
  return true;
}

// Walks `key` piece by piece against the catalogue side of the comparison.
class KeyMatch {
 public:
  explicit KeyMatch(std::string_view key) : key_(key) {}
  // A value as "%4s" prints it: leading blanks up to four characters, never cut.
  bool padded(std::string_view v) {
    for (size_t n = v.size(); n < 4; ++n)
      if (!literal(' ')) return false;
    if (key_.substr(pos_, v.size()) != v) return false;
    pos_ += v.size();
    return true;
  }
  bool literal(char c) {
    if (pos_ >= key_.size() || key_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool rest(std::string_view v) { return key_.substr(pos_) == v; }

 private:
  std::string_view key_;
  size_t pos_ = 0;
};

size_t padded_length(std::string_view v) { return std::max<size_t>(v.size(), 4); }

// Matches one reading for one adapter, attribute by attribute as a fresh read would.
class Matcher {
 public:
  Matcher(const CatalogueCache& cat, const std::string& key, const std::string& subven, const std::string& subdev,
          int room, std::vector<XMLFW_INFO>* out)
      : cat_(cat), key_(key), room_(room), out_(out), subven_(subven), subdev_(subdev) {
    std::fill(std::begin(field_), std::end(field_), -1);
  }

  // An attribute other than "subvenid" and "subdevid", by its index.
  void take(Attr attr, int32_t idx) {
    if (attr == Attr::kRom || attr == Attr::kFwFile) {
      if (last_ == kNone) return;  // no entry to apply to, or it was left out
      text& t = attr == Attr::kRom ? (*out_)[last_].pxmlRom : (*out_)[last_].pxmlFwImage;
      t = to_text(cat_.value(idx));
    } else {
      field_[static_cast<int>(attr)] = idx;
    }
  }
  void take_subvenid() { subvenid_seen_ = true; }

  // "subdevid": compares, and stores the entry when it fits. False when it does not.
  bool subdevid() {
    if (!fits()) return false;
    if (stored_ >= room_) {
      ++dropped_;
      last_ = kNone;
      return true;
    }
    out_->push_back(XMLFW_INFO{field(Attr::kName), field(Attr::kVenId), field(Attr::kDevId), subven_, subdev_,
                               std::nullopt, std::nullopt, field(Attr::kPSID)});
    last_ = out_->size() - 1;
    ++stored_;
    return true;
  }

  // The attributes of one node after its first "subdevid", in order.
  void take_rest(const NodeAttrs& node) {
    for (uint32_t i = node.rest_begin; i < node.rest_end; ++i) {
      const Attr attr = cat_.attrs[i].attr;
      if (attr == Attr::kSubDevId) {
        if (!subdevid()) return;  // the rest of the node is not read
      } else if (attr == Attr::kSubVenId) {
        take_subvenid();
      } else {
        take(attr, static_cast<int32_t>(i));
      }
    }
  }

  int stored() const { return stored_; }
  int dropped() const { return dropped_; }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  static text to_text(std::optional<std::string_view> v) { return v ? text(std::string(*v)) : std::nullopt; }
  text field(Attr a) const { return to_text(cat_.value(field_[static_cast<int>(a)])); }

  // "%4s-%4s-%4s-%4s-%s" of the fields in force (subsystem identifiers: the adapter's
  // own) compared with the key as whole strings. The length and the PSID at the end are
  // checked first: they tell most entries apart at once.
  bool fits() const {
    if (!subvenid_seen_) return false;
    const auto venid = cat_.value(field_[static_cast<int>(Attr::kVenId)]);
    const auto devid = cat_.value(field_[static_cast<int>(Attr::kDevId)]);
    const auto psid = cat_.value(field_[static_cast<int>(Attr::kPSID)]);
    if (!venid || !devid || !psid) return false;
    const size_t length = padded_length(*venid) + padded_length(*devid) + padded_length(subven_) +
                          padded_length(subdev_) + 4 + psid->size();
    if (length != key_.size() || key_.substr(key_.size() - psid->size()) != *psid) return false;
    KeyMatch m(key_);
    return m.padded(*venid) && m.literal('-') && m.padded(*devid) && m.literal('-') && m.padded(subven_) &&
           m.literal('-') && m.padded(subdev_) && m.literal('-') && m.rest(*psid);
  }

  const CatalogueCache& cat_;
  std::string_view key_;
  int room_;
  std::vector<XMLFW_INFO>* out_;
  const std::string subven_, subdev_;
  int32_t field_[kValued];  // name, venid, devid, PSID in force (rom/fwFile slots unused)
  bool subvenid_seen_ = false;
  size_t last_ = kNone;  // index in *out_ of the entry that fitted last
  int stored_ = 0, dropped_ = 0;
};

// Replays one reading for one adapter: stores at most `room` entries; *dropped counts
// the fitting entries beyond that. Returns the number stored.
int match_catalogue(const CatalogueCache& cat, const std::string& key, const std::string& subven,
                    const std::string& subdev, int room, std::vector<XMLFW_INFO>* out, int* dropped) {
  Matcher m(cat, key, subven, subdev, room, out);
  for (const NodeAttrs& node : cat.nodes) {
    for (int k = 0; k < kValued; ++k)
      if (node.last[k] >= 0) m.take(static_cast<Attr>(k), node.last[k]);
    if (node.subvenid) m.take_subvenid();
    if (node.compares && m.subdevid()) m.take_rest(node);
  }
  *dropped = m.dropped();
  return m.stored();
}

}  // namespace

Catalogue::Catalogue(std::string path) : path_(std::move(path)), cache_(std::make_unique<CatalogueCache>()) {}

Catalogue::~Catalogue() = default;

int Catalogue::match(const std::string& pciIdString, const std::string& subven, const std::string& subdev, int room,
                     std::vector<XMLFW_INFO>* out, int* dropped) {
  if (!cache_->loaded && !load_catalogue(path_.c_str(), cache_.get())) return -1;
  *dropped = 0;
  return match_catalogue(*cache_, pciIdString, subven, subdev, std::max(room, 0), out, dropped);
}

int read_NIC_FW_xml_file(RunContext& ctx, const std::string& pciIdString, int32_t sub_ven, int32_t sub_dev,
                         std::vector<XMLFW_INFO>* pXmlFwInfo) {
  int dropped = 0;
  const int stored = ctx.catalogue.match(pciIdString, strformat("%04X", static_cast<unsigned>(sub_ven)),
                                         strformat("%04X", static_cast<unsigned>(sub_dev)), kMaxImages, pXmlFwInfo,
                                         &dropped);
  if (stored < 0) {
    ctx.log.add(kTagError, strformat("Unable to open %s\n", ctx.catalogue.path().c_str()));
    ctx.results.note_failure("catalogue " + ctx.catalogue.path() + " could not be opened");
    return kRunFatal;
  }
  if (dropped > 0)
    ctx.log.add(kTagWarning, strformat("For %s %d more firmware entries fit in XML than the %d offered; they are "
                                       "left out\n",
                                       pciIdString.c_str(), dropped, kMaxImages));
  return stored != 0 ? 1 : 0;
}

std::vector<Offer> offers_of(const std::vector<XMLFW_INFO>& entries) {
  std::vector<Offer> offers;
  for (const XMLFW_INFO& e : entries) offers.push_back(Offer{Version::parse(e.pxmlRom.value_or("")), e.pxmlName, e.pxmlFwImage});
  return offers;
}
