#include "catalogue.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlversion.h>
#include <sys/stat.h>

#include "event_log.h"
#include "run_outcomes.h"
#include "text.h"

namespace {

// The attributes the reader acts on.
enum class Attr : uint8_t { kName, kVenId, kDevId, kPSID, kRom, kFwFile, kSubVenId, kSubDevId };
constexpr int kFields = 4;  // the identifying kinds: name, venid, devid, PSID

constexpr struct {
  const char* name;
  Attr attr;
} kAttrNames[] = {{"name", Attr::kName},         {"venid", Attr::kVenId}, {"devid", Attr::kDevId},
                  {"subvenid", Attr::kSubVenId}, {"PSID", Attr::kPSID},   {"subdevid", Attr::kSubDevId},
                  {"rom", Attr::kRom},           {"fwFile", Attr::kFwFile}};

using XmlReader = std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)>;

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

// An identifying field in force, and when it was set (stamps grow through a pass).
struct Field {
  text value;
  uint64_t stamp = 0;
};

text value_of(xmlTextReader* r) {
  const xmlChar* v = xmlTextReaderConstValue(r);
  return v ? text(std::string(reinterpret_cast<const char*>(v))) : std::nullopt;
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

// One adapter key during a pass. Every attribute before a node's first "subdevid"
// applies to all keys alike (the shared fields of the pass); after it, only to the keys
// whose entry fitted there, which may then hold fields of their own, in force until
// the shared field is set again.
class KeyState {
 public:
  KeyState(const CatalogueKey& key, int room) : key_(key), room_(room) {}

  const Field& field(const Field* shared, Attr a) const {
    const int k = static_cast<int>(a);
    return own_[k].stamp > shared[k].stamp ? own_[k] : shared[k];
  }
  void set_own(Attr a, text value, uint64_t stamp) { own_[static_cast<int>(a)] = Field{std::move(value), stamp}; }
  void see_subvenid() { subvenid_ = true; }

  // "rom" or "fwFile": to the entry that fitted last, if any and kept.
  void apply(Attr a, const text& value) {
    if (last_ == kNone) return;
    (a == Attr::kRom ? entries_[last_].rom : entries_[last_].image) = value;
  }
  bool has_last() const { return last_ != kNone; }

  // "subdevid": compares, and stores the entry when it fits. False when it does not.
  bool subdevid(const Field* shared, bool shared_subvenid) {
    if (!fits(shared, shared_subvenid)) return false;
    if (stored_ >= room_) {
      ++dropped_;
      last_ = kNone;
      return true;
    }
    entries_.push_back(CatalogueEntry{field(shared, Attr::kName).value, field(shared, Attr::kVenId).value,
                                      field(shared, Attr::kDevId).value, key_.subven, key_.subdev, std::nullopt,
                                      std::nullopt, field(shared, Attr::kPSID).value});
    last_ = entries_.size() - 1;
    ++stored_;
    return true;
  }

  std::vector<CatalogueEntry>& entries() { return entries_; }
  int dropped() const { return dropped_; }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // "%4s-%4s-%4s-%4s-%s" of the fields in force (subsystem identifiers: the adapter's
  // own) compared with the key as whole strings. The length and the PSID at the end are
  // checked first: they tell most entries apart at once.
  bool fits(const Field* shared, bool shared_subvenid) const {
    if (!shared_subvenid && !subvenid_) return false;
    const text& venid = field(shared, Attr::kVenId).value;
    const text& devid = field(shared, Attr::kDevId).value;
    const text& psid = field(shared, Attr::kPSID).value;
    if (!venid || !devid || !psid) return false;
    const std::string& key = key_.key_text;
    const size_t length = padded_length(*venid) + padded_length(*devid) + padded_length(key_.subven) +
                          padded_length(key_.subdev) + 4 + psid->size();
    if (length != key.size() || std::string_view(key).substr(key.size() - psid->size()) != *psid) return false;
    KeyMatch m(key);
    return m.padded(*venid) && m.literal('-') && m.padded(*devid) && m.literal('-') && m.padded(key_.subven) &&
           m.literal('-') && m.padded(key_.subdev) && m.literal('-') && m.rest(*psid);
  }

  const CatalogueKey& key_;
  int room_;
  Field own_[kFields];
  bool subvenid_ = false;
  std::vector<CatalogueEntry> entries_;
  size_t last_ = kNone;
  int stored_ = 0, dropped_ = 0;
};

// One streaming pass over the catalogue for a set of keys.
class Pass {
 public:
  Pass(const std::vector<CatalogueKey>& keys, int room) {
    for (const CatalogueKey& k : keys) states_.emplace_back(k, room);
  }

  // Reads the catalogue; false when it cannot be opened. Only a regular file counts:
  // the XML reader would take a directory for an empty document and wait for ever on
  // a named pipe without a writer. Reading stops at the first XML error, which
  // problem() then names, as it names a catalogue without a single entry.
  bool run(const char* path) {
    xmlCheckVersion(20706);
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return false;
    XmlReader reader(xmlReaderForFile(path, nullptr, 0), &xmlFreeTextReader);
    if (!reader) return false;
    xmlResetLastError();
    int ret = xmlTextReaderRead(reader.get());
    for (; ret == 1; ret = xmlTextReaderRead(reader.get())) node(reader.get());
    // An empty file is no document to libxml2, whose last word on it is misleading.
    const bool empty_file = stat(path, &st) == 0 && st.st_size == 0;
    if (ret < 0 && !empty_file) problem_ = read_error(xmlGetLastError());
    else if (entries_seen_ == 0) problem_ = std::string("the catalogue ") + path + " holds no entries; nothing is offered";
    return true;
  }

  KeyState& state(size_t i) { return states_[i]; }
  const std::optional<std::string>& problem() const { return problem_; }

 private:
  // The attributes of the reader's current node, in document order.
  void node(xmlTextReader* r) {
    const int n = xmlTextReaderAttributeCount(r);
    bool compared = false;  // past the node's first "subdevid"
    for (int k = 0; k < n; ++k) {
      if (xmlTextReaderMoveToNextAttribute(r) != 1) continue;
      Attr attr;
      if (!classify(xmlTextReaderConstName(r), &attr)) continue;
      if (!compared) {
        compared = attr == Attr::kSubDevId;
        shared_attr(r, attr);
      } else {
        if (active_.empty()) return;  // no key reads the rest of this node
        own_attr(r, attr);
      }
    }
  }

  void shared_attr(xmlTextReader* r, Attr attr) {
    if (attr == Attr::kSubDevId) {
      ++entries_seen_;
      active_.clear();
      for (KeyState& s : states_)
        if (s.subdevid(shared_, shared_subvenid_)) active_.push_back(&s);
    } else if (attr == Attr::kSubVenId) {
      shared_subvenid_ = true;
    } else if (attr == Attr::kRom || attr == Attr::kFwFile) {
      bool wanted = false;
      for (const KeyState& s : states_) wanted = wanted || s.has_last();
      if (!wanted) return;
      const text v = value_of(r);
      for (KeyState& s : states_) s.apply(attr, v);
    } else {
      shared_[static_cast<int>(attr)] = Field{value_of(r), ++clock_};
    }
  }

  void own_attr(xmlTextReader* r, Attr attr) {
    if (attr == Attr::kSubDevId) {
      std::erase_if(active_, [&](KeyState* s) { return !s->subdevid(shared_, shared_subvenid_); });
    } else if (attr == Attr::kSubVenId) {
      for (KeyState* s : active_) s->see_subvenid();
    } else if (attr == Attr::kRom || attr == Attr::kFwFile) {
      const text v = value_of(r);
      for (KeyState* s : active_) s->apply(attr, v);
    } else {
      const text v = value_of(r);
      const uint64_t stamp = ++clock_;
      for (KeyState* s : active_) s->set_own(attr, v, stamp);
    }
  }

  // Where and why libxml2 stopped reading, in one line.
  static std::string read_error(const xmlError* e) {
    std::string message = e && e->message ? e->message : "an XML error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return strformat("the catalogue could not be read past line %d: %s; offers after that point are unknown",
                     e ? e->line : 0, escape_controls(message).c_str());
  }

  std::deque<KeyState> states_;
  std::vector<KeyState*> active_;  // the keys that read the rest of the current node
  uint64_t entries_seen_ = 0;      // elements with a "subdevid": catalogue entries
  std::optional<std::string> problem_;
  Field shared_[kFields];
  bool shared_subvenid_ = false;
  uint64_t clock_ = 0;
};

std::string result_key(const CatalogueKey& k) { return k.key_text + '\n' + k.subven + '\n' + k.subdev; }

}  // namespace

CatalogueKey catalogue_key(int32_t ven, int32_t dev, int32_t sub_ven, int32_t sub_dev, const std::string& psid) {
  return CatalogueKey{strformat("%04X-%04X-%04X-%04X-%s", static_cast<unsigned>(ven), static_cast<unsigned>(dev),
                                static_cast<unsigned>(sub_ven), static_cast<unsigned>(sub_dev), psid.c_str()),
                      strformat("%04X", static_cast<unsigned>(sub_ven)), strformat("%04X", static_cast<unsigned>(sub_dev))};
}

struct CatalogueResult {
  int room = 0;
  std::vector<CatalogueEntry> entries;
  int dropped = 0;
};

Catalogue::Catalogue(std::string path) : path_(std::move(path)) {}

Catalogue::~Catalogue() = default;

bool Catalogue::prepare(const std::vector<CatalogueKey>& keys, int room) {
  room = std::max(room, 0);
  std::vector<CatalogueKey> todo;
  std::set<std::string> seen;
  for (const CatalogueKey& k : keys) {
    const std::string rk = result_key(k);
    const auto it = results_.find(rk);
    if ((it == results_.end() || it->second.room < room) && seen.insert(rk).second) todo.push_back(k);
  }
  if (todo.empty()) return true;
  Pass pass(todo, room);
  if (!pass.run(path_.c_str())) return false;
  if (pass.problem() && !problem_) problem_ = pass.problem();
  for (size_t i = 0; i < todo.size(); ++i) {
    KeyState& s = pass.state(i);
    results_[result_key(todo[i])] = CatalogueResult{room, std::move(s.entries()), s.dropped()};
  }
  return true;
}

std::optional<std::string> Catalogue::untold_problem() {
  if (!problem_ || problem_told_) return std::nullopt;
  problem_told_ = true;
  return problem_;
}

int Catalogue::match(const std::string& key_text, const std::string& subven, const std::string& subdev, int room,
                     std::vector<CatalogueEntry>* out, int* dropped) {
  room = std::max(room, 0);
  const CatalogueKey key{key_text, subven, subdev};
  if (!prepare({key}, room)) return -1;
  const CatalogueResult& r = results_.at(result_key(key));
  const int stored = std::min<int>(room, static_cast<int>(r.entries.size()));
  out->insert(out->end(), r.entries.begin(), r.entries.begin() + stored);
  *dropped = r.dropped + static_cast<int>(r.entries.size()) - stored;
  return stored;
}

CatalogueLookup find_catalogue_entries(Catalogue& catalogue, EventLog& log, RunResults& results,
                                       const std::string& key_text, int32_t sub_ven, int32_t sub_dev,
                                       std::vector<CatalogueEntry>* entries) {
  int dropped = 0;
  const int stored = catalogue.match(key_text, strformat("%04X", static_cast<unsigned>(sub_ven)),
                                     strformat("%04X", static_cast<unsigned>(sub_dev)), kMaxImages, entries, &dropped);
  if (stored < 0) {
    log.add(kTagError, strformat("Unable to open %s\n", catalogue.path().c_str()));
    results.note_failure("catalogue " + catalogue.path() + " could not be opened", RunResult::kFatal);
    return CatalogueLookup::kUnreadable;
  }
  if (auto problem = catalogue.untold_problem()) {
    log.add(kTagWarning, *problem + "\n");
    results.note_gap(*problem);
  }
  if (dropped > 0)
    log.add(kTagWarning, strformat("For %s %d more firmware entries fit in XML than the %d offered; they are "
                                   "left out\n",
                                   key_text.c_str(), dropped, kMaxImages));
  return stored != 0 ? CatalogueLookup::kFound : CatalogueLookup::kNone;
}

std::vector<Offer> offers_of(const std::vector<CatalogueEntry>& entries) {
  std::vector<Offer> offers;
  for (const CatalogueEntry& e : entries) offers.push_back(Offer{Version::parse(e.rom.value_or("")), e.name, e.image});
  return offers;
}
