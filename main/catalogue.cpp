#include "catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <libxml/xmlreader.h>
#include <libxml/xmlversion.h>

#include "output.h"

namespace {

// The attributes the reader acts on, in the order they are tested.
enum class Attr : uint8_t { kName, kVenId, kDevId, kSubVenId, kPSID, kSubDevId, kRom, kFwFile };

constexpr struct {
  const char* name;
  Attr attr;
} kAttrNames[] = {{"name", Attr::kName},   {"venid", Attr::kVenId},       {"devid", Attr::kDevId},
                  {"subvenid", Attr::kSubVenId}, {"PSID", Attr::kPSID}, {"subdevid", Attr::kSubDevId},
                  {"rom", Attr::kRom},     {"fwFile", Attr::kFwFile}};

// One attribute the reader acts on, as met in document order; its value is a slice of
// the reading's value text.
struct AttrEvent {
  Attr attr;
  bool first_of_node;  // first such attribute of its node
  bool has_value;      // false: null value, or "subvenid"/"subdevid" (values not used)
  uint32_t length;
  size_t offset;
};

using XmlReader = std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)>;

}  // namespace

// One reading of the catalogue: the attributes that matter, in document order, up to
// the end of the document or its first error.
struct CatalogueCache {
  bool loaded = false;
  std::vector<AttrEvent> events;
  std::string values;  // the events' values, one after the other

  std::optional<std::string_view> value(const AttrEvent* ev) const {
    if (!ev || !ev->has_value) return std::nullopt;
    return std::string_view(values.data() + ev->offset, ev->length);
  }
};

namespace {

CatalogueCache* g_session = nullptr;  // the innermost live CatalogueSession's reading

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

// Reads the catalogue into `out`; false when it cannot be opened.
bool load_catalogue(const char* path, CatalogueCache* out) {
  xmlCheckVersion(20706);
  XmlReader reader(xmlReaderForFile(path, nullptr, 0), &xmlFreeTextReader);
  if (!reader) return false;
  xmlTextReader* r = reader.get();
  for (int ret = xmlTextReaderRead(r); ret == 1; ret = xmlTextReaderRead(r)) {
    const int n = xmlTextReaderAttributeCount(r);
    bool first = true;
    for (int k = 0; k < n; ++k) {
      if (xmlTextReaderMoveToNextAttribute(r) != 1) continue;
      Attr attr;
      if (!classify(xmlTextReaderConstName(r), &attr)) continue;
      AttrEvent ev{attr, first, false, 0, out->values.size()};
      if (attr != Attr::kSubVenId && attr != Attr::kSubDevId) {
        if (const xmlChar* v = xmlTextReaderConstValue(r)) {
          const size_t len = strlen(reinterpret_cast<const char*>(v));
          if (len > UINT32_MAX) continue;  // cannot be an identifier anyway; treated as absent
          ev.has_value = true;
          ev.length = static_cast<uint32_t>(len);
          out->values.append(reinterpret_cast<const char*>(v), len);
        }
      }
      out->events.push_back(ev);
      first = false;
    }
  }
  out->loaded = true;
  return true;
}

// Walks `key` piece by piece against the catalogue side of the comparison.
class KeyMatch {
 public:
  explicit KeyMatch(std::string_view key) : key_(key) {}
  // A value as "%4s" prints it: leading blanks up to four characters, never cut.
  bool padded(std::optional<std::string_view> v) {
    if (!v) return false;
    for (size_t n = v->size(); n < 4; ++n)
      if (!literal(' ')) return false;
    if (key_.substr(pos_, v->size()) != *v) return false;
    pos_ += v->size();
    return true;
  }
  bool literal(char c) {
    if (pos_ >= key_.size() || key_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool rest(std::optional<std::string_view> v) { return v && key_.substr(pos_) == *v; }

 private:
  std::string_view key_;
  size_t pos_ = 0;
};

// The catalogue's values in force for the element being read: the events that last
// set them.
struct Scratch {
  const AttrEvent* name = nullptr;
  const AttrEvent* venid = nullptr;
  const AttrEvent* devid = nullptr;
  const AttrEvent* psid = nullptr;
  bool subvenid_seen = false;
};

text to_text(std::optional<std::string_view> v) { return v ? text(std::string(*v)) : std::nullopt; }

size_t padded_length(std::string_view v) { return std::max<size_t>(v.size(), 4); }

// "%4s-%4s-%4s-%4s-%s" of the scratch fields (subsystem identifiers: the adapter's own)
// compared with `key` as whole strings. The length and the PSID at the end are checked
// first: they tell most entries apart at once.
bool entry_fits(const CatalogueCache& cat, std::string_view key, const Scratch& s, std::string_view subven,
                std::string_view subdev) {
  if (!s.subvenid_seen) return false;
  const auto venid = cat.value(s.venid), devid = cat.value(s.devid), psid = cat.value(s.psid);
  if (!venid || !devid || !psid) return false;
  const size_t length =
      padded_length(*venid) + padded_length(*devid) + padded_length(subven) + padded_length(subdev) + 4 + psid->size();
  if (length != key.size() || key.substr(key.size() - psid->size()) != *psid) return false;
  KeyMatch m(key);
  return m.padded(venid) && m.literal('-') && m.padded(devid) && m.literal('-') && m.padded(subven) &&
         m.literal('-') && m.padded(subdev) && m.literal('-') && m.rest(psid);
}

// Replays one reading for one adapter. Returns the number of entries stored (at most
// `room`); *dropped counts fitting entries beyond that.
int match_catalogue(const CatalogueCache& cat, const std::string& key, int room, std::vector<XMLFW_INFO>* out,
                    int* dropped) {
  const std::string subven = sub_ven_id_new;
  const std::string subdev = sub_dev_id_new;
  Scratch s;
  int stored = 0;
  bool skip_node = false;
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t last = kNone;  // index of the entry that fitted last; kNone when dropped or none yet
  for (const AttrEvent& ev : cat.events) {
    if (ev.first_of_node) skip_node = false;
    if (skip_node) continue;
    switch (ev.attr) {
      case Attr::kName: s.name = &ev; break;
      case Attr::kVenId: s.venid = &ev; break;
      case Attr::kDevId: s.devid = &ev; break;
      case Attr::kSubVenId: s.subvenid_seen = true; break;
      case Attr::kPSID: s.psid = &ev; break;
      case Attr::kSubDevId:
        if (!entry_fits(cat, key, s, subven, subdev)) {
          skip_node = true;
          break;
        }
        if (stored >= room) {
          ++*dropped;
          last = kNone;
          break;
        }
        out->push_back(XMLFW_INFO{to_text(cat.value(s.name)), to_text(cat.value(s.venid)),
                                  to_text(cat.value(s.devid)), subven, subdev, std::nullopt, std::nullopt,
                                  to_text(cat.value(s.psid))});
        last = out->size() - 1;
        ++stored;
        break;
      case Attr::kRom:
        if (last != kNone) (*out)[last].pxmlRom = to_text(cat.value(&ev));
        break;
      case Attr::kFwFile:
        if (last != kNone) (*out)[last].pxmlFwImage = to_text(cat.value(&ev));
        break;
    }
  }
  return stored;
}

}  // namespace

CatalogueSession::CatalogueSession() : cache_(std::make_unique<CatalogueCache>()), previous_(g_session) {
  g_session = cache_.get();
}

CatalogueSession::~CatalogueSession() { g_session = previous_; }

int read_NIC_FW_xml_file(const std::string& pciIdString, std::vector<XMLFW_INFO>* pXmlFwInfo) {
  CatalogueCache fresh;
  CatalogueCache* cat = g_session ? g_session : &fresh;
  if (!cat->loaded && !load_catalogue(g_XMLFwFile, cat)) {
    log_event(kTagError, strformat("Unable to open %s\n", g_XMLFwFile));
    exit(1);
  }

  int local_count = 0;
  const bool have_record = nic_count >= 0 && static_cast<size_t>(nic_count) < g_ninfo.size();
  int& fw_count = have_record ? g_ninfo[static_cast<size_t>(nic_count)].fw_count : local_count;
  fw_count = std::max(fw_count, 0);

  int dropped = 0;
  fw_count += match_catalogue(*cat, pciIdString, std::max(kMaxImages - fw_count, 0), pXmlFwInfo, &dropped);
  if (dropped > 0)
    log_event(kTagWarning, strformat("For %s %d more firmware entries fit in XML than the %d offered; they are "
                                     "left out\n",
                                     pciIdString.c_str(), dropped, kMaxImages));
  return fw_count != 0 ? 1 : 0;
}
