// ZarnuError is the tool's numbered error: a code from the table below, the
// code's name, a message, an optional context saying where and why, and an
// optional wrapped cause. It travels as the payload of a base::Error, so it
// survives wrapping and callers find it with base::As<ZarnuError>(err); the
// base::Error's text is ZarnuError::Error() and its cause is the wrapped
// error, so base::Is sees through it. Everything here is stateless and safe
// from several threads.
//
//   base::Error err = tools::common::WrapError(kFileNotFound, "cannot read script", cause);
//   if (const auto* z = base::As<tools::common::ZarnuError>(err)) exit(GetExitCode(*z));
#ifndef TOOLS_COMMON_ERRORS_H_
#define TOOLS_COMMON_ERRORS_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/jsonx/fields.h"

namespace tools::common {

// The codes. 0 to 10 general; 1000s screenplay parsing and package writing;
// 2000s the graph store; 3000s model calls and analysis output; 4000s child
// processes and components.
inline constexpr int kSuccess = 0;
inline constexpr int kGeneralError = 1;
inline constexpr int kInvalidArgs = 2;
inline constexpr int kFileNotFound = 3;
inline constexpr int kPermissionDenied = 4;
inline constexpr int kParseError = 5;
inline constexpr int kValidationError = 6;
inline constexpr int kDatabaseError = 7;
inline constexpr int kNetworkError = 8;
inline constexpr int kResourceError = 9;
inline constexpr int kTimeout = 10;
inline constexpr int kParseFountainError = 1000;
inline constexpr int kParseFDXError = 1001;
inline constexpr int kInvalidSceneHeading = 1002;
inline constexpr int kDuplicateCharacter = 1003;
inline constexpr int kInvalidTolqStructure = 1004;
inline constexpr int kTolqWriteError = 1005;
inline constexpr int kULIDGenerationError = 1006;
inline constexpr int kCharacterNameConflict = 1007;
inline constexpr int kLocationNameConflict = 1008;
inline constexpr int kDatabaseOpenError = 2000;
inline constexpr int kDatabaseCreateError = 2001;
inline constexpr int kConstraintViolation = 2002;
inline constexpr int kTransactionRollback = 2003;
inline constexpr int kQueryError = 2004;
inline constexpr int kInvalidNodeID = 2005;
inline constexpr int kInvalidEdgeType = 2006;
inline constexpr int kOrphanedEdge = 2007;
inline constexpr int kDuplicateNode = 2008;
inline constexpr int kMissingStoryNode = 2009;
inline constexpr int kLLMAPIError = 3000;
inline constexpr int kLLMTimeout = 3001;
inline constexpr int kLLMRateLimit = 3002;
inline constexpr int kInvalidLLMResponse = 3003;
inline constexpr int kJSONParseError = 3004;
inline constexpr int kSchemaValidationError = 3005;
inline constexpr int kEntityResolutionError = 3006;
inline constexpr int kRegistryLoadError = 3007;
inline constexpr int kAnalysisWriteError = 3008;
inline constexpr int kGraphWriteError = 3009;
inline constexpr int kBatchAnalysisError = 3010;
inline constexpr int kComponentNotFound = 4000;
inline constexpr int kComponentVersionMismatch = 4001;
inline constexpr int kProcessSpawnError = 4002;
inline constexpr int kProcessExitError = 4003;
inline constexpr int kStdoutParseError = 4004;
inline constexpr int kProtocolError = 4005;
inline constexpr int kTolqCorrupted = 4006;
inline constexpr int kDatabaseCorrupted = 4007;

// The name of a code ("SUCCESS", "INVALID_TOLQ_STRUCTURE", ...), or
// "UNKNOWN_ERROR" for a code outside the table.
std::string ErrorName(int code);

// Where and why an error happened; every member is left out of JSON when
// empty or zero.
struct ErrorContext {
  std::string field;
  std::string file;
  int64_t line = 0;
  int64_t column = 0;
  std::string excerpt;
  std::string suggestion;
  std::string constraint;
  std::string table;
  std::string value;
  std::string expected;

  static const jsonx::RecordDesc& JsonFields();
};

// The numbered error itself. JSON: "code", "name", "message" and "context"
// (left out when absent); the cause is not written.
struct ZarnuError {
  int64_t code = 0;
  std::string name;
  std::string message;
  std::optional<ErrorContext> context;
  base::Error cause;

  // "[NAME] message (file: F)" when a context with a file is present,
  // otherwise "[NAME] message". The cause's text is not part of it.
  std::string Error() const;
  // The wrapped cause; no error when there is none.
  const base::Error& Unwrap() const { return cause; }

  static const jsonx::RecordDesc& JsonFields();
};

// A base::Error carrying a new ZarnuError of code and message, named by
// ErrorName of the code.
base::Error NewError(int code, std::string message);
// As NewError with a context.
base::Error NewErrorWithContext(int code, std::string message, ErrorContext context);
// As NewError with a cause, which base::Is and Unwrap reach.
base::Error WrapError(int code, std::string message, base::Error cause);

// The exit status of the tool's graph commands for an error: code 0 gives 0,
// 2 gives 2, 3, 4 and 10 give 3, 9 gives 4, every other code 1.
int GetExitCode(const ZarnuError& err);

// No error when value holds something other than Unicode white space;
// otherwise a VALIDATION_ERROR "field '<field>' must not be empty" whose
// context names the field and suggests "Provide a non-empty value for <field>".
base::Error ValidateNotEmpty(std::string_view value, std::string_view field);

}  // namespace tools::common

#endif  // TOOLS_COMMON_ERRORS_H_
