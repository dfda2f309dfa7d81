#include <windows.h>

#include <string>
#include <vector>

#include "platform/win/wide.h"
#include "report/program.h"

namespace {

// The console shows the report's UTF-8 text as such while the run lasts; the code
// page it had is given back at the end, for the programs run after this one.
class ConsoleUtf8 {
 public:
  ConsoleUtf8() : previous_(::GetConsoleOutputCP()) {
    if (previous_ != 0) ::SetConsoleOutputCP(CP_UTF8);
  }
  ~ConsoleUtf8() {
    if (previous_ != 0) ::SetConsoleOutputCP(previous_);
  }
  ConsoleUtf8(const ConsoleUtf8&) = delete;
  ConsoleUtf8& operator=(const ConsoleUtf8&) = delete;

 private:
  UINT previous_;
};

}  // namespace

// The arguments come in UTF-16 and are carried on as UTF-8, so that a name in any
// script reaches the files it names.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(pd::platform::win::narrow(wargv[i]));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  ConsoleUtf8 console;
  return pd::report::programMain(argc, argv.data());
}
