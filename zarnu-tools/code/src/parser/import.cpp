#include "zarnu-tools/code/src/parser/import.h"

#include "base/format.h"

namespace tools::parser {

const base::Error& ErrPredatesV3Ledger() {
  static const base::Error err =
      base::Error::New("the package predates the v3 ledger; delete it and import the script again");
  return err;
}

base::Result<StoryImportResult> ImportStory(const base::Context& ctx, const std::string& screenplay_path,
                                            const std::string& package_dir, std::optional<ParseOptions> options) {
  (void)ctx;
  (void)screenplay_path;
  (void)options;
  return base::Errorf("%s: import is not available yet", package_dir);
}

}  // namespace tools::parser
