#include "sim.h"

namespace sim {

std::vector<std::vector<std::string>> Run::burns() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : flint_calls)
    if (!c.empty() && c.back() == "b") out.push_back(c);
  return out;
}

Machine demo_machine() { return Machine{}; }

Server::Server(const Machine& m) : m_(m) {}
Server::~Server() = default;
Run Server::run(const std::vector<std::string>&, const std::string&, int) { return Run{}; }
std::string Server::root() const { return root_; }
std::string Server::pkg_dir() const { return root_ + "/pkg"; }
std::string Server::tmp_dir() const { return root_ + "/tmp"; }
std::string Server::fw_version(const std::string&) const { return ""; }
std::string Server::read_pkg_file(const std::string&) const { return ""; }
void Server::write_pkg_file(const std::string&, const std::string&) {}
Machine& Server::machine() { return m_; }
void Server::apply() {}

}  // namespace sim
