/*
 * Turns a JSON machine description into a MachineFile, throwing std::runtime_error whose message
 * starts with a dotted path such as machine.functions[2].vendor. machine_from_json parses the
 * text, optionally starts from the demo machine, then hands the top-level object to read_object
 * with one setter per key. Nested functions and catalogue entries go through read_function and
 * read_entry the same way. Each setter writes straight into the result being built, so keys absent
 * from the document keep the base machine's values.
 */
#include "machine_json.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>

namespace sim {
namespace {

using nlohmann::json;

// [[noreturn]] lets callers end a branch with it; every error message starts with the path where
// the problem was found.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

// A PCI identifier: a number, or a hexadecimal string with or without 0x.
unsigned long hex_id(const json& v, const std::string& where, unsigned long max) {
  unsigned long n = 0;
  // A JSON number is taken as its value, while a string is read as hexadecimal: 5555, "15b3" and
  // "0x15b3" all give 5555. Negative or fractional numbers fall to the last branch and fail.
  if (v.is_number_unsigned()) {
    n = v.get<unsigned long>();
  } else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    size_t used = 0;
    try {
      // stoul throws on no digits or overflow; mapping both to used = 0 gives them the same
      // message, and used != size rejects trailing text such as "15b3g".
      n = std::stoul(s, &used, 16);
    } catch (const std::exception&) {
      used = 0;
    }
    if (s.empty() || used != s.size()) fail(where, "not a hexadecimal number: \"" + s + "\"");
  } else {
    fail(where, "expected a number or a hexadecimal string");
  }
  // Checked after conversion, so "10000" is 0x10000 and fails for a 16-bit id whose max is 0xffff.
  if (n > max) fail(where, "out of range");
  return n;
}

// JSON null leaves the field empty; any other non-string makes get throw json::exception, which
// read_object reports as a wrong type.
std::optional<std::string> optional_text(const json& v) {
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

using Setter = std::function<void(const json&, const std::string&)>;

// Applies `setters` to every key of `obj`; an unknown key or a wrong type is an error.
void read_object(const json& obj, const std::string& where, const std::map<std::string, Setter>& setters) {
  // Errors from get<T> inside a setter are caught and rethrown with the key's path and JSON type
  // name, e.g. "ifnames": 3 gives "....ifnames: wrong type (number)". Errors that a setter raises
  // through fail pass through unchanged.
  if (!obj.is_object()) fail(where, "expected an object");
  for (const auto& [key, value] : obj.items()) {
    const std::string at = where + "." + key;
    auto it = setters.find(key);
    if (it == setters.end()) fail(at, "unknown key");
    try {
      it->second(value, at);
    } catch (const json::exception&) {
      fail(at, std::string("wrong type (") + value.type_name() + ")");
    }
  }
}

// Each key sets one field of a default Function; the ids are limited to 16 bits and class to 24
// bits before the casts, so narrowing never truncates.
Function read_function(const json& obj, const std::string& where) {
  Function f;
  read_object(obj, where,
              {{"addr", [&](const json& v, auto&) { f.addr = v.get<std::string>(); }},
               {"vendor", [&](const json& v, auto& at) { f.vendor = static_cast<uint16_t>(hex_id(v, at, 0xffff)); }},
               {"device", [&](const json& v, auto& at) { f.device = static_cast<uint16_t>(hex_id(v, at, 0xffff)); }},
               {"subvendor", [&](const json& v, auto& at) { f.subvendor = static_cast<uint16_t>(hex_id(v, at, 0xffff)); }},
               {"subdevice", [&](const json& v, auto& at) { f.subdevice = static_cast<uint16_t>(hex_id(v, at, 0xffff)); }},
               {"class", [&](const json& v, auto& at) { f.pci_class = static_cast<uint32_t>(hex_id(v, at, 0xffffff)); }},
               {"ifnames", [&](const json& v, auto&) { f.ifnames = v.get<std::vector<std::string>>(); }},
               {"flint_knows", [&](const json& v, auto&) { f.flint_knows = v.get<bool>(); }},
               {"psid", [&](const json& v, auto&) { f.psid = v.get<std::string>(); }},
               {"fw", [&](const json& v, auto&) { f.fw = v.get<std::string>(); }},
               {"mac", [&](const json& v, auto&) { f.mac = v.get<std::string>(); }},
               {"raw_query", [&](const json& v, auto&) { f.raw_query = optional_text(v); }}});
  // Checked after all keys are read, since addr may appear anywhere in the object; an empty string
  // fails like a missing key.
  if (f.addr.empty()) fail(where, "\"addr\" is required");
  // Another vendor's function is unknown to the flash tool unless the file says otherwise.
  if (f.vendor != 0x15b3 && !obj.contains("flint_knows")) f.flint_knows = false;
  return f;
}

CatalogueEntry read_entry(const json& obj, const std::string& where) {
  CatalogueEntry e;
  // Builds a setter bound to one string field of e; it captures the field by reference, and e
  // outlives the read_object call that uses it.
  auto text = [](std::string& field) { return [&field](const json& v, auto&) { field = v.get<std::string>(); }; };
  read_object(obj, where,
              {{"name", text(e.name)}, {"venid", text(e.venid)}, {"devid", text(e.devid)},
               {"subvenid", text(e.subvenid)}, {"subdevid", text(e.subdevid)}, {"psid", text(e.psid)},
               {"rom", text(e.rom)}, {"fwFile", text(e.fwFile)},
               {"write_image", [&](const json& v, auto&) { e.write_image = v.get<bool>(); }},
               {"image_psid", [&](const json& v, auto&) { e.image_psid = optional_text(v); }},
               {"image_fw", [&](const json& v, auto&) { e.image_fw = optional_text(v); }}});
  return e;
}

// Setter for a plain field of type T, used for the top-level scalars and the files map; a mistyped
// value makes get<T> throw, and read_object reports the type.
template <class T>
Setter value_of(T& field) {
  return [&field](const json& v, const std::string&) { field = v.get<T>(); };
}

}  // namespace

MachineFile machine_from_json(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    throw std::runtime_error(std::string("not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) fail("machine", "expected an object");
  MachineFile out;
  Machine& m = out.machine;
  // base is applied before read_object, wherever it sits among the keys, so the other keys
  // override the demo machine instead of being overwritten by it. "empty" keeps the default
  // Machine, and a non-string base fails here.
  if (doc.contains("base")) {
    const json& b = doc["base"];
    if (b == "demo")
      m = demo_machine();
    else if (b != "empty")
      fail("machine.base", "expected \"demo\" or \"empty\"");
  }
  read_object(
      doc, "machine",
      {{"base", [](const json&, const std::string&) {}},
       {"functions",
        [&](const json& v, const std::string& at) {
          // A functions list replaces the base machine's list instead of extending it; element i
          // is reported as functions[i].
          m.functions.clear();
          for (size_t i = 0; i < v.size(); ++i) m.functions.push_back(read_function(v.at(i), at + "[" + std::to_string(i) + "]"));
        }},
       {"catalogue",
        [&](const json& v, const std::string& at) {
          // Replaces the catalogue in the same way as functions.
          m.catalogue.clear();
          for (size_t i = 0; i < v.size(); ++i) m.catalogue.push_back(read_entry(v.at(i), at + "[" + std::to_string(i) + "]"));
        }},
       {"catalogue_xml", [&](const json& v, const std::string&) { m.catalogue_xml = optional_text(v); }},
       {"catalogue_present", value_of(m.catalogue_present)},
       {"vendor_name", [&](const json& v, const std::string&) { m.vendor_name = optional_text(v); }},
       {"mokutil_line", [&](const json& v, const std::string&) { m.mokutil_line = optional_text(v); }},
       {"vxt_present", value_of(m.vxt_present)},
       {"vxt_status_rc", value_of(m.vxt_status_rc)},
       {"vxt_start_rc", value_of(m.vxt_start_rc)},
       {"system_flint_present", value_of(m.system_flint_present)},
       {"packaged_flint_present", value_of(m.packaged_flint_present)},
       {"burn_delay_ms", value_of(m.burn_delay_ms)},
       {"burn_fail", value_of(m.burn_fail)},
       {"query_delay_ms", value_of(m.query_delay_ms)},
       {"query_fail_when_concurrent", value_of(m.query_fail_when_concurrent)},
       {"burn_reads_stdin", value_of(m.burn_reads_stdin)},
       {"lingering_child_ms", value_of(m.lingering_child_ms)},
       {"fd_census", value_of(m.fd_census)},
       {"burn_output_bytes", value_of(m.burn_output_bytes)},
       {"probe_hangs", value_of(m.probe_hangs)},
       {"getvltxinfo_present", value_of(m.getvltxinfo_present)},
       {"getvltxinfo_rc", value_of(m.getvltxinfo_rc)},
       {"getvltxinfo_answer", value_of(m.getvltxinfo_answer)},
       {"getvltxinfo_delay_ms", value_of(m.getvltxinfo_delay_ms)},
       {"getvltxinfo_answer_bytes", value_of(m.getvltxinfo_answer_bytes)},
       {"files", value_of(out.files)}});
  return out;
}

}  // namespace sim
