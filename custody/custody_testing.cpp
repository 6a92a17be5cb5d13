#include "custody/custody_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace custody {

Account KeyAccount(const std::string& id, const std::vector<std::string>& fields) {
  Account a;
  a.id = id;
  a.cls = kClassAPIKey;
  for (const std::string& f : fields) {
    Field field;
    field.name = f;
    a.fields.push_back(field);
  }
  return a;
}

TestStore::TestStore(std::vector<Account> configured) {
  path_ = dir_.path() + "/custody.json";
  keeper_ = std::make_shared<FileKeeper>(path_);
  base::Result<Custody> c = Custody::New(keeper_, NewAccountTable(configured));
  EXPECT_TRUE(c.ok());
  custody_ = std::make_unique<Custody>(*c);
}

std::string TestStore::Text() const {
  std::ifstream in(path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void TestStore::Write(const std::string& text, unsigned mode) const {
  ::unlink(path_.c_str());
  {
    std::ofstream out(path_);
    out << text;
  }
  ::chmod(path_.c_str(), mode);
}

}  // namespace custody
