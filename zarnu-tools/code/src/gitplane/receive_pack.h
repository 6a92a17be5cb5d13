// The client's side of Git's receive-pack exchange over smart HTTP, as a
// push speaks it: the ref advertisement it reads, the request it sends (the
// ref updates in pkt-lines, then the pack) and the report it reads back.
// Pure functions of bytes; safe from several threads.
//
//   base::Result<ReceivePackAdvertisement> ad = ParseReceivePackAdvertisement(body);
//   std::string request = ReceivePackCommands(updates, ad->capabilities);
//   base::Error err = CheckReceivePackReport(answer, sideband, report, {"refs/heads/main"});
#ifndef TOOLS_GITPLANE_RECEIVE_PACK_H_
#define TOOLS_GITPLANE_RECEIVE_PACK_H_

#include <git2/oid.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace tools::gitplane {

// What the remote advertised: its refs (peeled entries left out) and the
// capabilities named after the first one.
struct ReceivePackAdvertisement {
  std::map<std::string, git_oid, std::less<>> refs;
  std::set<std::string, std::less<>> capabilities;
};

// One ref to change: from old (zero for a new ref) to new.
struct RefUpdate {
  std::string name;
  git_oid old_id{};
  git_oid new_id{};
};

// The payload framed as one pkt-line: four hexadecimal digits of the whole
// length, then the payload.
std::string PktLine(std::string_view payload);

// The answer of GET info/refs?service=git-receive-pack. Errors: "the Git
// plane's ref advertisement is malformed: <what>".
base::Result<ReceivePackAdvertisement> ParseReceivePackAdvertisement(std::string_view body);

// The capabilities this client asks for: report-status and side-band-64k,
// those of them that offered holds.
std::vector<std::string> RequestedCapabilities(const std::set<std::string, std::less<>>& offered);

// The update lines of a request, the capabilities after the first, and the
// flush packet that ends them; the pack follows.
std::string ReceivePackCommands(const std::vector<RefUpdate>& updates, const std::vector<std::string>& capabilities);

// Reads the answer to the request: the report-status lines, inside band 1
// when sideband. Errors: "remote: <message>" for a message on the error
// band; "unpack: <reason>" when the remote could not take the pack; every
// refused ref as "<ref>: <reason>", and every one of refs that the report
// does not name as "<ref>: the Git plane did not report it", joined by
// "; "; "the Git plane's push report is malformed" for one that cannot be
// read, or that lacks its unpack line when report-status was asked for
// (report). The remote's text is shown with its control bytes escaped and
// cut at 200 bytes.
base::Error CheckReceivePackReport(std::string_view answer, bool sideband, bool report,
                                   const std::vector<std::string>& refs);

}  // namespace tools::gitplane

#endif  // TOOLS_GITPLANE_RECEIVE_PACK_H_
