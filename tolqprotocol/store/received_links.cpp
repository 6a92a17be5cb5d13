#include "tolqprotocol/store/received_links.h"

#include "base/format.h"
#include "tolqprotocol/core/errors.h"

namespace tolq {

base::Error checkReceivedLink(std::string_view path) {
  const std::string_view top = path.substr(0, path.find('/'));
  for (std::string_view folder : kWrittenPackageFolders) {
    if (top != folder) continue;
    return base::Errorf(
        "%w: the repository holds a symbolic link at %q, where the package's own files are written: nothing was "
        "cloned; replace the link in the repository with the folder or file it stands for, then clone again",
        ErrNotConform(), path);
  }
  return base::Error();
}

}  // namespace tolq
