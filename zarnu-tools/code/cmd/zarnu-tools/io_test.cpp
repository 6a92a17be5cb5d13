#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace tools::cmd {
namespace {

TEST(InputTest, LinesThenTheRestFromBytes) {
  std::shared_ptr<Input> in = Input::FromBytes("actor_1\n\nkey tail");
  EXPECT_EQ(in->ReadLine(), "actor_1");
  EXPECT_EQ(in->ReadLine(), "");
  // A line that the input ends before its line feed is no answer.
  EXPECT_EQ(in->ReadLine(), std::nullopt);
  EXPECT_EQ(in->ReadLine(), std::nullopt);
  EXPECT_EQ(in->TerminalFd(), -1);

  std::shared_ptr<Input> body = Input::FromBytes("{\"a\":1}\nrest");
  EXPECT_EQ(body->ReadLine(), "{\"a\":1}");
  base::Result<std::string> all = body->ReadAll(100);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, "rest");

  base::Result<std::string> big = Input::FromBytes(std::string(11, 'x'))->ReadAll(10);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "input exceeds 10 bytes");
}

// A pipe delivers a line in pieces; the reader keeps what came after it.
TEST(InputTest, LinesAcrossReadsOfADescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([w = fds[1]] {
    for (const char* piece : {"act", "or_1\nke", "y_2\n", "body"}) {
      ASSERT_GT(::write(w, piece, strlen(piece)), 0);
    }
    ::close(w);
  });
  Input in(fds[0]);
  EXPECT_EQ(in.ReadLine(), "actor_1");
  EXPECT_EQ(in.ReadLine(), "key_2");
  base::Result<std::string> rest = in.ReadAll(1 << 20);
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(*rest, "body");
  EXPECT_EQ(in.TerminalFd(), -1);
}

}  // namespace
}  // namespace tools::cmd
