/*
 * Supplies the default options, which are ParseOptions' own member initialisers.
 */
#include "zarnu-tools/code/src/parser/options.h"

namespace tools::parser {

ParseOptions DefaultParseOptions() { return ParseOptions(); }

}  // namespace tools::parser
