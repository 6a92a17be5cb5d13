/*
 * Drives encoding and decoding through a type's TypeOps, for whole strings and for streams.
 * MarshalOps and UnmarshalOps handle one value in memory; Encoder builds on the former, while
 * Decoder keeps a buffer that Fill extends until a value is complete.
 */
#include "tolqprotocol/jsonx/jsonx.h"

#include <cstring>

namespace jsonx {

base::Result<std::string> MarshalOps(const TypeOps& ops, const void* value, const EncodeOptions& options) {
  std::string out;
  Writer w(&out, options);
  ops.encode(w, value);
  if (w.failed()) return w.error();
  return out;
}

base::Error UnmarshalOps(std::string_view data, const TypeOps& ops, void* out, const DecodeOptions& options) {
  Reader r(data, options);
  if (r.Peek() == Token::kEnd) {
    r.Skip();  // "unexpected end of JSON input"
    return r.error();
  }
  if (!r.failed()) ops.decode(r, out);
  if (!r.failed()) r.ExpectEnd();
  return r.error();
}

base::Error Encoder::EncodeOps(const TypeOps& ops, const void* value) {
  // The value is encoded in full before anything is written, so a failed one leaves the stream
  // untouched.
  auto text = MarshalOps(ops, value, options_);
  if (!text.ok()) return text.error();
  out_ << *text << '\n';
  if (!out_) return base::Error::New("jsonx: cannot write to the output stream");
  return base::Error();
}

const base::Error& ErrEndOfStream() {
  static const base::Error* e = new base::Error(base::Error::New("EOF"));
  return *e;
}

bool Decoder::Fill() {
  if (eof_) return false;
  // Drop what earlier values used, then read another chunk.
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  // Reading at least as much as is already held doubles the buffer, which limits how often a long
  // value is parsed again.
  size_t want = buffer_.size() < 4096 ? 4096 : buffer_.size();
  size_t old = buffer_.size();
  buffer_.resize(old + want);
  in_.read(buffer_.data() + old, static_cast<std::streamsize>(want));
  size_t got = static_cast<size_t>(in_.gcount());
  buffer_.resize(old + got);
  if (got < want) eof_ = true;
  return got > 0;
}

base::Error Decoder::DecodeOps(const TypeOps& ops, void* out) {
  if (!started_) {
    started_ = true;
    while (buffer_.size() < 3 && Fill()) {
    }
    if (buffer_.size() >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) {
      return base::Error::New("jsonx: byte-order mark is not allowed at byte offset 0");
    }
  }
  for (;;) {
    std::string_view rest(buffer_.data() + pos_, buffer_.size() - pos_);
    size_t lead = rest.find_first_not_of(" \t\r\n");
    if (lead == std::string_view::npos) {
      if (Fill()) continue;
      pos_ = buffer_.size();
      return ErrEndOfStream();
    }
    // Each pass parses from the value's first byte into the same out. rest must be taken anew
    // after Fill, which can move the buffer.
    Reader r(rest, options_);
    ops.decode(r, out);
    // A value that runs to the end of the buffer may go on in the stream
    // (a number, for one), so read more before taking it.
    bool at_end = r.offset() >= rest.size();
    if ((r.failed() && r.truncated()) || (!r.failed() && at_end && !eof_)) {
      if (Fill()) continue;
      // No more bytes came, so the value was complete. Fill has set pos_ to 0, and the offset
      // still counts from there.
      if (!r.failed()) {
        pos_ += r.offset();
        return base::Error();
      }
    }
    if (r.failed()) return r.error();
    pos_ += r.offset();
    return base::Error();
  }
}

}  // namespace jsonx
