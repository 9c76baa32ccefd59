/*
 * Holds the whole --help text as one raw string literal and hands it out through
 * quillex_help_text. The text promises exit statuses, file paths and option combinations that the
 * rest of the program must keep. For example, --history returning 2 when the journal cannot be
 * read matches print_flash_history, and the journal path matches kJournalPath's use there.
 * Changing a behaviour therefore means changing this text in the same step.
 */
#include "help_text.h"

namespace {

// Kept within 80 columns; the man page quillex(8) says the same at length.
constexpr std::string_view kHelp = R"(Usage: quillex [-s [-f]] [-y] [--plan [--json] | --summary FILE] [-C DIR]
       quillex -c [--json] [-C DIR]
       quillex -d [REPORT] [-C DIR]
       quillex -u REPORT [--plan [--json] | --summary FILE] [-C DIR]
       quillex --history [--json]
       quillex --help | --version

Updates the firmware of the vendor 0x15B3 network adapters of this server from
a firmware package. quillex runs in the package directory (or in the one that
-C names): it lists the adapters, asks the package's flash tool what each one
runs, matches it with the package's catalogue and flashes the chosen image.
The runs that can flash append their events to the event log vxtflint.log in
that directory (-c, -d and --plan write to it only what goes wrong), and every
flash to the flash history /var/lib/quillex/history.jsonl, which outlives the
package.

Modes (one at a time):
  (no option)     Interactive update: for each adapter, show the installed and
                  offered versions and ask before flashing the highest one.
  -s              Silent update: flash every adapter that has a newer version
                  offered, without questions; the console shows only the
                  banner, the commands run and the flash tool's own output.
  -s -f, -s -F    Silent forced update: also re-flash adapters that are up to
                  date. -f and -F are the same; alone they change nothing.
  -y              Update and answer every question with yes.
  -p              The plain interactive update, the same as no option.
  -c              Show the installed and offered firmware of every adapter.
  -d [REPORT]     Write the discovery report (XML) of the installed firmware
                  to REPORT, by default nicdiscovery.xml. Nothing is flashed.
  -u REPORT       Update from a discovery report: flash each device whose
                  action in REPORT asks for it (upgrade, rewrite, downgrade),
                  without questions or console text. Also -su REPORT.
  -h              Print the short usage text and exit with status 1.
  /s /d /u /F     The same as -s -d -u -F.

Long options (they may stand anywhere and combine with the options above):
  --help          Print this text and exit 0.
  --version       Print "quillex VERSION" and exit 0.
  --plan          With no option, -s, -s -f, -y or -u REPORT: show what that
                  run would do for each adapter (flash, ask, skip or refuse,
                  and why) without flashing, asking or writing anything.
  --json          With -c or --plan: print one JSON document instead of the
                  text (see the man page and docs/json.md for its fields).
  --summary FILE, --summary=FILE
                  With a run that can flash (no option, -s, -s -f, -y,
                  -u REPORT): write a JSON summary of the run to FILE when it
                  ends, whatever its outcome.
  --parallel N, --parallel=N
                  With -s, -s -f, -y or -u REPORT (and their --plan): once
                  every decision is taken, burn up to N adapters (1 to 16)
                  side by side, in waves in listing order; two functions of
                  one PCI device never at once. Each line of a burn's output
                  is shown under its address ("[0000:03:00.0] "). 1, the
                  default, burns one adapter after the other.
  --history       Print the flash history, newest first: when each adapter was
                  flashed, from which version to which, and the outcome. With
                  --json, one JSON document. Needs no package directory.
  -C DIR, --package-dir DIR, --package-dir=DIR
                  Change to the firmware package directory DIR first.
  --allow-unsafe-package
                  Run as root from a package directory that another user
                  could change (see Safety), with a warning.

Answers to the update question (interactive update):
  y, yes, Y, Yes, YES    flash this adapter
  n, or any other text   leave this adapter as it is
  q, Q, quit, Quit, QUIT stop the run at once (status 3); adapters already
                         flashed stay flashed. End of input counts as q.
  c, C                   flash this adapter and ask nothing more: no later
                         adapter is flashed
  empty line             the default shown in parentheses: y when a newer
                         version is offered, n when the installed one is the
                         latest

Files (paths without a leading / are in the package directory):
  ./nic_fw/NICFWData.xml      the package's firmware catalogue
  ./nic_fw/vxtflint           the package's flash tool (under Secure Boot the
                              system's /usr/bin/flint and /usr/bin/vxt serve)
  ./nic_fw/                   the firmware images; image names never leave it
  ./getvltxinfo               the package's image-lookup program
  vxtflint.log                the event log of the runs that can flash
  /var/lib/quillex/history.jsonl
                              the flash history: one record before and one
                              after each burn (root's directory, mode 0700;
                              rotated at 1 MiB, one older file kept)
  nicdiscovery.xml            the default discovery report of -d
  /run/quillex/quillex.lock   the lock, in a directory only root can write
  /run/reboot-required        created after a run that flashed an adapter
                              (with a line quillex in reboot-required.pkgs)
  /tmp/dataXXXXXX             notes of failed flash-tool queries and the
                              output of a failed flash, left for the operator

Safety:
  A run that can flash holds the lock exclusively: a second such run on this
  server ends at once with status 1. Read-only runs (-c, -d, --plan) hold it
  shared and end at once with status 1 while a flash is in progress.
  A burn is never interrupted or killed by quillex: killing a burn can ruin an
  adapter. Ctrl-C, SIGTERM and SIGHUP during a flash are held until the flash
  tool has finished; quillex then logs the outcome, flashes nothing more and
  exits with 128 + the signal number. If quillex itself is killed, the burn
  goes on and keeps the lock until it ends. A closed console never cuts a
  flash. After each successful burn the adapter is queried again and its
  version compared with the image's. A flash that never recorded its end in
  the flash history (a power loss, a killed run) is reported once by the next
  run that can flash, on stderr and in the event log. An interrupt outside a
  flash ends the run at once (128 + the signal number); the reboot marker and
  the summary are still written. With --parallel N the same holds for every
  burn under way: an interrupt lets all of them finish and starts no other,
  and a killed quillex leaves the lock held until the last has ended.
  Running as root, quillex refuses (status 1, before anything is queried) a
  package that another user could change: the package directory, nic_fw/ and
  everything in it, and ./getvltxinfo must be root's and writable by nobody
  else, along the whole path from /, and an image link must stay inside
  nic_fw/. --allow-unsafe-package overrides this.

Exit status:
  0    success: the flashes succeeded, nothing needed flashing, the table, the
       report or the plan was made; --help and --version
  1    command line refused (one line on stderr says why; also -h);
       -s found nothing newer (every adapter is up to date); the lock is
       held by another run or a flash is in progress; an update found no
       adapter of this vendor; the event log or the catalogue could not be
       opened; Secure Boot is on without the system's tools, or its state is
       unknown; -C DIR could not be entered; the package could be changed by
       another user
  2    a flash or its verification failed; the inventory, the report, the
       summary or the event log failed; --history could not read the flash
       history; -c could not look at the adapters (the flash tool is missing,
       or no query succeeded)
  3    the operator quit at a question (q or end of input)
  128+N
       signal N arrived: a flash under way finished first, no further
       adapter was flashed
)";

}  // namespace

// The view points at a constexpr string with static storage, so it stays valid for the whole run
// and nothing is copied. Because the literal is raw, the text starts directly with "Usage:" and
// ends with the newline after the last exit-status line. Callers must print exactly size() bytes,
// since a string_view has no terminating zero.
std::string_view quillex_help_text() { return kHelp; }
