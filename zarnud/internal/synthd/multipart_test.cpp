/*
 * Feeds the multipart form reader hand-built bodies and checks what it keeps and what it refuses.
 * part() writes one section of a body, and readAll() pushes the whole body through a fresh reader
 * in slices of a chosen size, then asks for the form. The first test repeats one valid body at
 * several slice sizes, so the result must not depend on where the input is cut. The second covers
 * refused bodies and the parsing of the boundary out of a content type.
 */
#include "zarnud/internal/synthd/multipart.h"

#include <gtest/gtest.h>

namespace zarnud::synthd {
namespace {

std::string part(const std::string& disposition, const std::string& body) {
  return "--XyZ\r\nContent-Disposition: " + disposition + "\r\n\r\n" + body + "\r\n";
}

// The slice must be above zero, or the loop would never advance. The last slice may be shorter,
// since substr stops at the end of the body.
base::Result<MultipartForm> readAll(const std::string& body, size_t slice) {
  MultipartReader reader("XyZ", "file");
  for (size_t at = 0; at < body.size(); at += slice) {
    if (base::Error err = reader.Feed(std::string_view(body).substr(at, slice))) return err;
  }
  return reader.Finish();
}

TEST(MultipartTest, FieldsAndOneFileInAnySlicing) {
  // The explicit length 10 keeps the NUL bytes, which a plain C string would end at. The content
  // then holds a line that starts like the delimiter and ends in a cut-off delimiter, directly
  // before the real one.
  const std::string weights = std::string("\x10\0\0\0\0\0\0\0{}", 10) + "\r\n--XyZnot a boundary\r\n--Xy";
  const std::string body = "preamble\r\n" + part(R"(form-data; name="name")", "Style A") +
                           part(R"(form-data; name="name")", "ignored second") +
                           part(R"(form-data; name="file"; filename="a \"b\".safetensors")", weights) +
                           part(R"(form-data; name="file"; filename="second")", "dropped") +
                           part(R"(form-data; name="base")", "flux2-klein-4b") + "--XyZ--\r\nepilogue";
  // Slice 1 splits every delimiter and header, while 100000 exceeds the body and hands it over in
  // one Feed.
  for (size_t slice : {1, 3, 7, 64, 100000}) {
    base::Result<MultipartForm> form = readAll(body, slice);
    ASSERT_TRUE(form.ok()) << slice << ": " << form.error().message();
    // The first value of a repeated name wins, and likewise the first file part.
    EXPECT_EQ(form->values.at("name"), "Style A");
    EXPECT_EQ(form->values.at("base"), "flux2-klein-4b");
    ASSERT_TRUE(form->file);
    EXPECT_EQ(form->file->filename, "a \"b\".safetensors");
    EXPECT_EQ(form->file->content, weights) << slice;
  }
}

TEST(MultipartTest, MalformedFormsAreRefused) {
  std::vector<std::string> bodies = {
      part(R"(form-data; name="a")", "x"),                                  // never closed
      part(R"(form-data; filename="f")", "x") + "--XyZ--",                  // no name
      part(R"(attachment; name="a")", "x") + "--XyZ--",                     // not form-data
      "--XyZ\r\nno colon here\r\n\r\nx\r\n--XyZ--",                         // broken header
      part(R"(form-data; name="a")", std::string(70000, 'v')) + "--XyZ--",  // value too large
  };
  for (const std::string& b : bodies) EXPECT_FALSE(readAll(b, 5).ok()) << b.substr(0, 60);
  // An empty value is valid, and the closing delimiter needs no line break after it.
  EXPECT_TRUE(readAll(part(R"(form-data; name="a")", "") + "--XyZ--", 5).ok());

  EXPECT_EQ(*FormBoundary(R"(multipart/form-data; boundary="a b")"), "a b");
  EXPECT_EQ(*FormBoundary("Multipart/Form-Data;boundary=----x1"), "----x1");
  EXPECT_FALSE(FormBoundary("application/json").ok());
  EXPECT_FALSE(FormBoundary("multipart/form-data").ok());
  // One character over the 70 that MIME allows.
  EXPECT_FALSE(FormBoundary("multipart/form-data; boundary=" + std::string(71, 'b')).ok());
}

}  // namespace
}  // namespace zarnud::synthd
