// The firmware catalogue nic_fw/NICFWData.xml and its reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapter.h"

constexpr char kCatalogueFile[] = "nic_fw/NICFWData.xml";

// One catalogue entry.
struct CatalogueEntry {
  text name, vendor_id, device_id, subsystem_vendor_id, subsystem_device_id, rom, image, psid;
};

struct CatalogueResult;

// What an adapter is matched by: "%04X-%04X-%04X-%04X-%s" of vendor, device, subsystem
// vendor and device, PSID, and its subsystem ids as "%04X" prints them.
struct CatalogueKey {
  std::string key_text, subven, subdev;
};
CatalogueKey catalogue_key(int32_t ven, int32_t dev, int32_t sub_ven, int32_t sub_dev, const std::string& psid);

// The catalogue of one run. It is read in streaming passes that keep only the entries
// fitting the keys asked for, so its memory does not grow with the catalogue's size:
// prepare() reads it once for all the adapters of a run; a match for a key not prepared
// reads it once more, for that key alone. Each key gets the same entries as a fresh read.
//
// The attributes are taken in document order: "name", "venid", "devid" and "PSID" set
// the identifying fields and stay in force for later elements until overwritten;
// "subvenid" and "subdevid" stand for the adapter's own subsystem identifiers. At
// "subdevid" the fields, each padded to four characters with leading blanks, must
// give exactly the key; if not, the rest of that element is not read. "rom" and
// "fwFile" go to the entry that fitted last (before any fitting entry they are
// ignored). A fitting entry without them keeps them absent. Reading stops at the first
// XML error, keeping what was found before it (see untold_problem).
class Catalogue {
 public:
  explicit Catalogue(std::string path);
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // One pass for all `keys` (duplicates and keys already read are skipped): keeps their
  // fitting entries, at most `room` each, for match(). False when the catalogue cannot
  // be opened (nothing kept; match() will try again).
  bool prepare(const std::vector<CatalogueKey>& keys, int room);

  // Appends to `out`, in document order, at most `room` entries that fit `key_text`
  // ("%04X-%04X-%04X-%04X-%s" of vendor, device, subsystem vendor and device, PSID) for
  // an adapter whose subsystem ids print as `subven` and `subdev` ("%04X"); *dropped
  // counts the fitting entries beyond `room`. Returns the number stored, or -1 when the
  // catalogue cannot be opened (a path that is no regular file counts as such).
  int match(const std::string& key_text, const std::string& subven, const std::string& subdev, int room,
            std::vector<CatalogueEntry>* out, int* dropped);
  const std::string& path() const { return path_; }

  // What a pass found wrong with the catalogue as a whole, once: the line where libxml2
  // stopped reading and its message, or that it holds no entry at all. Nothing when
  // the passes so far read it whole, or when this was already returned.
  std::optional<std::string> untold_problem();

 private:
  std::string path_;
  std::map<std::string, CatalogueResult> results_;
  std::optional<std::string> problem_;
  bool problem_told_ = false;
};

class EventLog;
class RunResults;

// The catalogue lookup of one adapter: its fitting entries (at most kMaxImages; one
// "[WARNING]  " line in `log` when more fit) appended to `entries`. A catalogue that
// could not be read to its end or holds no entry is logged as a "[WARNING]  " and noted
// among the gaps of `results`, once. kUnreadable: the catalogue cannot be opened
// ("Unable to open %s\n" logged, the run's failure noted in `results`).
enum class CatalogueLookup { kFound, kNone, kUnreadable };
CatalogueLookup find_catalogue_entries(Catalogue& catalogue, EventLog& log, RunResults& results,
                                       const std::string& key_text, int32_t sub_ven, int32_t sub_dev,
                                       std::vector<CatalogueEntry>* entries);

// The offers of the fitting entries, in catalogue order.
std::vector<Offer> offers_of(const std::vector<CatalogueEntry>& entries);
