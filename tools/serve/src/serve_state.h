// The note that a running `ostrabel serve` leaves in the state folder
// (serve.json: its process and the page's address, never a secret), so that
// another run of the tool that finds UDP port 5002 taken can say that the
// page has the link, and where to open it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrabel::serve {

struct ServeState {
    std::int64_t pid = 0;
    std::string page;         // "https://198.18.0.1:5080/"
    std::string fingerprint;  // the certificate's, under TLS; empty otherwise
};

// Writes the note of this process into `folder` (made when missing).
bool WriteServeState(const std::string& folder, const ServeState& state, std::string& error);
// Removes the note, if it is still this process's.
void RemoveServeState(const std::string& folder);

// The note in the first of `folders` whose process still runs.
std::optional<ServeState> RunningServe(const std::vector<std::string>& folders);

// Where a run of the tool looks: its own state folder, and the one of the
// site PC's service (/var/lib/ostrabel on Linux).
std::vector<std::string> ServeStateFolders();

// "`ostrabel serve` (process 1234) has the link: use its page at
// https://198.18.0.1:5080/ ..." when a page of this machine holds it; empty
// otherwise.
std::string LinkHeldByServe();

}  // namespace ostrabel::serve
