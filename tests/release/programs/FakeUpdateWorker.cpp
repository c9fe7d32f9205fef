// A stand-in for the update worker: records its arguments, one per line,
// in "<root>/fake-worker-arguments" and exits with the number written in
// "<root>/fake-worker-exit" (0 without it).
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::string root;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--root")
      root = argv[i + 1];
  if (root.empty())
    return 2;
  {
    std::ofstream out(root + "/fake-worker-arguments", std::ios::trunc);
    for (int i = 1; i < argc; ++i)
      out << argv[i] << "\n";
  }
  int code = 0;
  std::ifstream in(root + "/fake-worker-exit");
  in >> code;
  return code;
}
