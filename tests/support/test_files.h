// Files and folders that a test creates for itself and removes afterwards.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

// A fresh folder under the temporary folder, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return root; }
    std::wstring file(const std::wstring& name) const { return root + L"\\" + name; }

  private:
    std::wstring root;
};

bool writeFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFileBytes(const std::wstring& path);
bool fileExists(const std::wstring& path);
std::string narrow(const std::wstring& text); // UTF-8
std::wstring widen(const std::string& text);  // from UTF-8
// Directory holding the running test executable (the build folder's test dir).
std::wstring exeDirectory();

// Some 32-byte stretch of these bytes comes again, at any byte: something a compressor could
// refer back to.
bool RepeatsAStretch(const uint8_t* bytes, size_t length);
