/*
 * Builds the tool's coded errors and maps their codes to names and process exit codes. The public
 * constructors all go through make, which fills a ZarnuError, renders its text, and stores it as
 * the payload of a base::Error along with any cause. Callers can thus pass a plain error around
 * while the code, name and context travel with it.
 */
#include "zarnu-tools/code/src/common/errors.h"

#include <utility>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/codec.h"

namespace tools::common {

namespace {

struct CodeName {
  int code;
  std::string_view name;
};

// Searched from the top, so the first entry with a given code wins. A code without an entry here
// is reported as UNKNOWN_ERROR.
constexpr CodeName kNames[] = {
    {kSuccess, "SUCCESS"},
    {kGeneralError, "GENERAL_ERROR"},
    {kInvalidArgs, "INVALID_ARGS"},
    {kFileNotFound, "FILE_NOT_FOUND"},
    {kPermissionDenied, "PERMISSION_DENIED"},
    {kParseError, "PARSE_ERROR"},
    {kValidationError, "VALIDATION_ERROR"},
    {kDatabaseError, "DATABASE_ERROR"},
    {kNetworkError, "NETWORK_ERROR"},
    {kResourceError, "RESOURCE_ERROR"},
    {kTimeout, "TIMEOUT"},
    {kParseFountainError, "PARSE_FOUNTAIN_ERROR"},
    {kParseFDXError, "PARSE_FDX_ERROR"},
    {kInvalidSceneHeading, "INVALID_SCENE_HEADING"},
    {kDuplicateCharacter, "DUPLICATE_CHARACTER"},
    {kInvalidTolqStructure, "INVALID_TOLQ_STRUCTURE"},
    {kTolqWriteError, "TOLQ_WRITE_ERROR"},
    {kULIDGenerationError, "ULID_GENERATION_ERROR"},
    {kCharacterNameConflict, "CHARACTER_NAME_CONFLICT"},
    {kLocationNameConflict, "LOCATION_NAME_CONFLICT"},
    {kDatabaseOpenError, "DATABASE_OPEN_ERROR"},
    {kDatabaseCreateError, "DATABASE_CREATE_ERROR"},
    {kConstraintViolation, "CONSTRAINT_VIOLATION"},
    {kTransactionRollback, "TRANSACTION_ROLLBACK"},
    {kQueryError, "QUERY_ERROR"},
    {kInvalidNodeID, "INVALID_NODE_ID"},
    {kInvalidEdgeType, "INVALID_EDGE_TYPE"},
    {kOrphanedEdge, "ORPHANED_EDGE"},
    {kDuplicateNode, "DUPLICATE_NODE"},
    {kMissingStoryNode, "MISSING_STORY_NODE"},
    {kLLMAPIError, "LLM_API_ERROR"},
    {kLLMTimeout, "LLM_TIMEOUT"},
    {kLLMRateLimit, "LLM_RATE_LIMIT"},
    {kInvalidLLMResponse, "INVALID_LLM_RESPONSE"},
    {kJSONParseError, "JSON_PARSE_ERROR"},
    {kSchemaValidationError, "SCHEMA_VALIDATION_ERROR"},
    {kEntityResolutionError, "ENTITY_RESOLUTION_ERROR"},
    {kRegistryLoadError, "REGISTRY_LOAD_ERROR"},
    {kAnalysisWriteError, "ANALYSIS_WRITE_ERROR"},
    {kGraphWriteError, "GRAPH_WRITE_ERROR"},
    {kBatchAnalysisError, "BATCH_ANALYSIS_ERROR"},
    {kComponentNotFound, "COMPONENT_NOT_FOUND"},
    {kComponentVersionMismatch, "COMPONENT_VERSION_MISMATCH"},
    {kProcessSpawnError, "PROCESS_SPAWN_ERROR"},
    {kProcessExitError, "PROCESS_EXIT_ERROR"},
    {kStdoutParseError, "STDOUT_PARSE_ERROR"},
    {kProtocolError, "PROTOCOL_ERROR"},
    {kTolqCorrupted, "TOLQ_CORRUPTED"},
    {kDatabaseCorrupted, "DATABASE_CORRUPTED"},
};

// The single place where a ZarnuError is wrapped. The cause ends up both in the payload and in the
// list of causes.
base::Error make(int code, std::string message, std::optional<ErrorContext> context, base::Error cause) {
  ZarnuError z;
  z.code = code;
  z.name = ErrorName(code);
  z.message = std::move(message);
  z.context = std::move(context);
  z.cause = cause;
  // Rendered once name, message and context are set, since the text is made from them, and before
  // z is moved into the payload.
  std::string text = z.Error();
  std::vector<base::Error> causes;
  // Without a cause the list stays empty instead of holding an empty error.
  if (cause) causes.push_back(std::move(cause));
  return base::Error::WithPayload(std::move(text), std::move(z), std::move(causes));
}

}  // namespace

std::string ErrorName(int code) {
  for (const CodeName& entry : kNames) {
    if (entry.code == code) return std::string(entry.name);
  }
  return "UNKNOWN_ERROR";
}

const jsonx::RecordDesc& ErrorContext::JsonFields() {
  // Built on the first call and never deleted, so the returned reference stays valid even while
  // the program shuts down.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("field", &ErrorContext::field, jsonx::kOmitEmpty),
      jsonx::Field("file", &ErrorContext::file, jsonx::kOmitEmpty),
      jsonx::Field("line", &ErrorContext::line, jsonx::kOmitZero),
      jsonx::Field("column", &ErrorContext::column, jsonx::kOmitZero),
      jsonx::Field("excerpt", &ErrorContext::excerpt, jsonx::kOmitEmpty),
      jsonx::Field("suggestion", &ErrorContext::suggestion, jsonx::kOmitEmpty),
      jsonx::Field("constraint", &ErrorContext::constraint, jsonx::kOmitEmpty),
      jsonx::Field("table", &ErrorContext::table, jsonx::kOmitEmpty),
      jsonx::Field("value", &ErrorContext::value, jsonx::kOmitEmpty),
      jsonx::Field("expected", &ErrorContext::expected, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ZarnuError::JsonFields() {
  // Code, name and message carry no omit flag, while context is left out when empty. The cause is
  // not among the fields, so it does not appear in the JSON.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("code", &ZarnuError::code),
      jsonx::Field("name", &ZarnuError::name),
      jsonx::Field("message", &ZarnuError::message),
      jsonx::Field("context", &ZarnuError::context, jsonx::kOmitEmpty),
  });
  return *d;
}

// With name FILE_NOT_FOUND, message "no script" and file "a.txt" this gives "[FILE_NOT_FOUND] no
// script (file: a.txt)". No other context member reaches the text, so a context without a file
// reads like none at all.
std::string ZarnuError::Error() const {
  if (context && !context->file.empty()) return base::Sprintf("[%s] %s (file: %s)", name, message, context->file);
  return base::Sprintf("[%s] %s", name, message);
}

base::Error NewError(int code, std::string message) {
  return make(code, std::move(message), std::nullopt, base::Error());
}

base::Error NewErrorWithContext(int code, std::string message, ErrorContext context) {
  return make(code, std::move(message), std::move(context), base::Error());
}

// The rendered text holds only the new message; the cause is kept beside it and not joined to the
// text.
base::Error WrapError(int code, std::string message, base::Error cause) {
  return make(code, std::move(message), std::nullopt, std::move(cause));
}

// Only the listed codes have an exit status of their own. More specific ones, such as kLLMTimeout
// or kDatabaseOpenError, and unknown codes fall to the default of 1, so a new code that needs
// another status must be added here.
int GetExitCode(const ZarnuError& err) {
  switch (err.code) {
    case kSuccess:
      return 0;
    case kInvalidArgs:
      return 2;
    case kFileNotFound:
    case kPermissionDenied:
    case kTimeout:
      return 3;
    case kResourceError:
      return 4;
    default:
      return 1;
  }
}

// Blank text fails like empty text, because the value is trimmed before the test. Success is an
// empty error, which tests as false. For the field "title" the message is "field 'title' must not
// be empty", and the context carries the field name and a suggestion.
base::Error ValidateNotEmpty(std::string_view value, std::string_view field) {
  if (!base::TrimWhiteSpace(value).empty()) return base::Error();
  ErrorContext context;
  context.field = std::string(field);
  context.suggestion = base::Sprintf("Provide a non-empty value for %s", field);
  return NewErrorWithContext(kValidationError, base::Sprintf("field '%s' must not be empty", field),
                             std::move(context));
}

}  // namespace tools::common
