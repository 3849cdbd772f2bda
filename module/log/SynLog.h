// The module's log file: the settings family (TSynLogFamily) and the logger (TSynLog) writing every
// thread's entries into one file, rotated into compressed archives and archived once old.
//
// The code is split along its seams: SynLogProcess.cpp (process facts and the header),
// SynLogFile.cpp (entries and file writing), SynLogRotation.cpp (rotation and archiving),
// SynLogFamily.cpp (settings, file name, exception fan-out); the archive format is archive/.
//
// How the header's process facts are obtained on Linux:
// - executable path: readlink of /proc/self/exe; module file: dladdr of this library's own code;
// - computer name: gethostname; user name: the password entry of the effective user id (else
//   $USER);
// - CPU=count*architecture-level-revision: count from sysconf(_SC_NPROCESSORS_ONLN);
//   architecture is the processor architecture number the till's support tools know (0 x86,
//   5 ARM, 9 x86-64, 12 ARM64, 0xFFFF other) chosen by uname's machine; level and revision come
//   from /proc/cpuinfo ("cpu family", and model << 8 | stepping on x86; "CPU architecture" and
//   "CPU variant" << 8 | "CPU revision" on ARM), 0 when absent;
// - OS=code.servicepack=major.minor.build: major, minor and build are the first three numbers of
//   uname's release (6.1.0-13-amd64 gives 6.1.0); the version code is 0 (unknown: a Linux kernel
//   is none of the systems the code table names) and the service pack is 0;
// - Wow64 is 0: the process always runs natively;
// - Freq is 1000000000: ticks come from CLOCK_MONOTONIC_COARSE, counted in nanoseconds (it
//   advances with the kernel's timer tick, as cheap to read as the tick count it stands for);
// - environment: the process's environ array, values of variables whose names look like secrets
//   replaced by "***", and the user info of URLs in the other values masked.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Log levels, in the order of the level set.
enum class TSynLogInfo : uint8_t {
  sllNone,
  sllInfo,
  sllDebug,
  sllTrace,
  sllWarning,
  sllError,
  sllEnter,
  sllLeave,
  sllLastError,
  sllException,
  sllExceptionOS,
  sllMemory,
  sllStackTrace,
  sllFail,
  sllSQL,
  sllCache,
  sllResult,
  sllDB,
  sllHTTP,
  sllClient,
  sllServer,
  sllServiceCall,
  sllServiceReturn,
  sllUserAuth,
  sllCustom1,
  sllCustom2,
  sllCustom3,
  sllCustom4,
  sllNewRun,
};
inline constexpr int kSynLogInfoCount = static_cast<int>(TSynLogInfo::sllNewRun) + 1;

// The 7-character tag written after the time stamp of an entry of this level.
std::string_view SynLogTag(TSynLogInfo level);

// A set of log levels.
class TSynLogInfos {
 public:
  constexpr TSynLogInfos() = default;
  constexpr TSynLogInfos(std::initializer_list<TSynLogInfo> levels) {
    for (TSynLogInfo level : levels) Include(level);
  }
  // Every level but sllNone.
  static constexpr TSynLogInfos AllLevels() {
    TSynLogInfos set;
    for (int l = static_cast<int>(TSynLogInfo::sllInfo); l < kSynLogInfoCount; ++l)
      set.Include(static_cast<TSynLogInfo>(l));
    return set;
  }
  constexpr bool Has(TSynLogInfo level) const {
    return (FBits >> static_cast<unsigned>(level)) & 1u;
  }
  constexpr TSynLogInfos& Include(TSynLogInfo level) {
    FBits |= 1u << static_cast<unsigned>(level);
    return *this;
  }
  constexpr TSynLogInfos& Exclude(TSynLogInfo level) {
    FBits &= ~(1u << static_cast<unsigned>(level));
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool operator==(const TSynLogInfos&) const = default;

 private:
  uint32_t FBits = 0;
};

enum class TSynLogPerThreadMode { ptMergedInOneFile, ptOneFilePerThread, ptIdentifiedInOnFile };
enum class TSynLogExistsAction { acOverwrite, acAppend, acAppendWithHeader };

// Archives one old log file into destFolder (which ends with a separator). Called once more with
// an empty file name after the last file of an archiving pass.
using TSynLogArchiveEvent =
    std::function<bool(const std::string& file, const std::string& destFolder)>;

// The compress-and-delete archive handler: creates destFolder if missing, compresses file into
// destFolder + its name + ".synlz" and deletes file when that succeeded. An archive of the same
// name already there is kept: the new one then gets ".1.synlz", ".2.synlz"... instead. False for
// an empty name, a missing file or anything but a regular file (a symbolic link is never
// followed), or when compression failed (the file is then kept).
bool EventArchiveSynLZ(const std::string& file, const std::string& destFolder);

// One argument of a format entry: a text (all of its bytes; a C string up to its terminator) or
// an integer.
class TSynLogArg {
 public:
  TSynLogArg(const std::string& text) : FText(text.data()), FLen(text.size()) {}
  TSynLogArg(std::string_view text) : FText(text.data()), FLen(text.size()) {}
  TSynLogArg(const char* text) : FText(text ? text : ""), FLen(FText ? Strlen(FText) : 0) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) TSynLogArg(T value)
      : FIsText(false), FValue(static_cast<int64_t>(value)) {}

  bool IsText() const { return FIsText; }
  std::string_view Text() const { return {FText, FLen}; }
  int64_t Value() const { return FValue; }

 private:
  static size_t Strlen(const char* s);
  bool FIsText = true;
  const char* FText = "";
  size_t FLen = 0;
  int64_t FValue = 0;
};

class TSynLogFamily;

// The logger of one family: owns the open file and the write buffer. Every entry is written
// under the family's entry lock, and the rotation check runs inside that lock, so entries of
// different threads never interleave. Entries never fail and never throw: an entry that cannot
// be written (no memory, a full disk) is dropped, and a file that cannot be opened makes the
// logger discard its output for the rest of the run.
class TSynLog {
 public:
  explicit TSynLog(TSynLogFamily& family);
  ~TSynLog();
  TSynLog(const TSynLog&) = delete;
  TSynLog& operator=(const TSynLog&) = delete;

  // A plain-text entry (zero bytes written as "?", other control bytes as blanks).
  void Log(TSynLogInfo level, std::string_view text) noexcept;
  void Log(TSynLogInfo level, const char* text) noexcept {
    Log(level, std::string_view(text ? text : ""));
  }
  // A format entry: each "%" of format takes the next argument; a "%" left without one gives
  // nothing, arguments left over are ignored.
  void Log(TSynLogInfo level, const char* format, std::initializer_list<TSynLogArg> args) noexcept;
  // The same two entries for a caller that already holds the family's entry lock (an owner that
  // lent the family its lock, see TSynLogFamily(std::mutex&)): one lock per entry, not two.
  void LogLocked(TSynLogInfo level, std::string_view text) noexcept;
  void LogLocked(TSynLogInfo level, const char* format,
                 std::initializer_list<TSynLogArg> args) noexcept;
  // An exception entry, written at once to the file: class name, ' ("', message, '")' for a
  // language exception, then " at " and the code address and the return addresses of the stack
  // (at most the family's StackTraceLevel).
  void LogException(TSynLogInfo level, std::string_view className, std::string_view message,
                    const void* address, const void* const* trace, size_t traceCount) noexcept;

  // Writes what is buffered to the file.
  void Flush();
  // Flushes and closes the file; the next entry opens it again (appending, with a new header).
  void Close();
  // The file entries go to; empty before the first entry and when output is discarded.
  std::string FileName() const;
  // True once every name failed to open: output is discarded for the rest of the run.
  bool Discarding() const;
  // Why the log's own name (BuildFileName) was not used at the last open, when it was refused
  // as unsafe to write ("a symbolic link", "a file of another user", ...); null otherwise (a
  // name only locked by another run is no refusal).
  const char* NameRefused() const;

 private:
  enum class State { NotOpened, Open, Discarding };

  // Everything below runs under the entry lock. The inline ones are the hot path of an entry,
  // defined (and only used) where entries are written.
  inline void WriteText(TSynLogInfo level, std::string_view text);
  inline void WriteFormat(TSynLogInfo level, const char* format,
                          std::initializer_list<TSynLogArg> args);
  inline bool Begin(TSynLogInfo level);  // level wanted and file usable; stamp written
  inline void EndLine();                 // the note of left-out bytes, then the line end
  void End();                            // EndLine, write-through, rotation check
  void Stamp(TSynLogInfo level);
  void Append(const char* p, size_t n);
  void AppendText(const char* p, size_t n);
  inline void AppendBounded(const char* p, size_t n);  // an argument, within the bound
  void AppendCut(const char* p, size_t n);             // one that does not fit
  void AppendLeftOutNote();
  void AppendArg(const TSynLogArg& arg);
  void Reserve(size_t n);
  void WriteBuffer() noexcept;
  bool OpenFile();
  void WriteHeader(const std::vector<std::string>& lines, bool fresh);
  void Rotate();
  void CloseFile() noexcept;

  TSynLogFamily& FFamily;
  std::mutex& FLock;  // the family's entry lock
  State FState = State::NotOpened;
  int FFd = -1;
  std::string FFileName;
  const char* FNameRefused = nullptr;
  std::unique_ptr<char[]> FBuffer;
  size_t FBufferCap = 0;
  size_t FBufferLen = 0;
  uint64_t FFileSize = 0;    // bytes in the file, buffered ones excluded
  uint64_t FRunWritten = 0;  // bytes written since the file was opened in this run
  uint64_t FRotateAt = 0;    // rotation once FFileSize + buffered exceeds this (0: never)
  int64_t FStampTick = -1;   // millisecond tick the cached time stamp belongs to
  char FStampText[17] = {};
  size_t FArgRoom = 0;       // argument bytes the current entry may still write
  uint64_t FArgLeftOut = 0;  // argument bytes the current entry left out
};

// The settings of a log and the logger that uses them. Settings are made before the first entry
// and not changed afterwards. The destructor closes the log and archives old log files.
class TSynLogFamily {
 public:
  TSynLogFamily();
  // A family whose logger serialises its entries with entryLock instead of a lock of its own.
  // An owner that guards the family's lifetime with that same lock writes an entry under one
  // lock (TSynLog::LogLocked). entryLock must outlive the family, and the family must not be
  // destroyed or finished by a thread holding it.
  explicit TSynLogFamily(std::mutex& entryLock);
  ~TSynLogFamily();
  TSynLogFamily(const TSynLogFamily&) = delete;
  TSynLogFamily& operator=(const TSynLogFamily&) = delete;

  // Levels written to the file. sllEnter and sllLeave come as a pair; with sllException or
  // sllExceptionOS the logger is created at once and the family receives the exceptions the
  // exception hook reports.
  void SetLevel(TSynLogInfos level);
  TSynLogInfos Level() const { return FLevel; }
  // Folders are kept with a trailing separator.
  void SetDestinationPath(const std::string& folder);
  const std::string& DestinationPath() const { return FDestinationPath; }
  // The log file name for the current settings, before any "-" fallback.
  std::string BuildFileName() const;
  // The logger if it was created.
  const TSynLog* Logger() const { return FLog.get(); }
  void SetArchivePath(const std::string& folder);
  const std::string& ArchivePath() const { return FArchivePath; }

  int ArchiveAfterDays = 7;
  std::string DefaultExtension = ".log";
  TSynLogArchiveEvent OnArchive;
  TSynLogPerThreadMode PerThreadLog = TSynLogPerThreadMode::ptMergedInOneFile;
  bool IncludeComputerNameInFileName = false;
  uint32_t RotateFileSizeKB = 0;
  uint32_t RotateFileCount = 0;
  bool EndOfLineCRLF = false;
  TSynLogExistsAction FileExistsAction = TSynLogExistsAction::acOverwrite;
  int RotateFileDailyAtHour = -1;
  int BufferSize = 4096;
  TSynLogInfos LevelStackTrace{TSynLogInfo::sllError,      TSynLogInfo::sllLastError,
                               TSynLogInfo::sllException,  TSynLogInfo::sllExceptionOS,
                               TSynLogInfo::sllStackTrace, TSynLogInfo::sllFail};
  uint8_t StackTraceLevel = 20;
  std::string CustomFileName;
  bool HighResolutionTimeStamp = false;
  // Off: every entry is handed to the operating system before the call that wrote it returns,
  // so a crash of the till loses no entry already written. On: entries collect in the buffer
  // and reach the file when it is full, for exception entries, at rotation and at close.
  bool BufferedWrites = false;
  // Bytes of argument text (a plain entry's text, a format entry's text arguments together, an
  // exception's message) one entry writes at most; 0 for no bound. What is over the bound is
  // left out and the entry ends with "... (N bytes left out)", so no outside answer, however
  // long, can fill the disk through the log.
  size_t MaxArgumentText = 0;

  // Process facts used in the file name and the header; filled from the running process.
  std::string ExeFileName;  // full path of the host executable
  std::string ComputerName;
  std::string UserName;
  std::string ModuleFileName;  // full path of the module's library file
  std::string ModuleVersion;   // major.minor.release.build

  // The lock the logger's entries take.
  std::mutex& EntryLock() const { return FEntryLock; }

  // The logger, created on first use.
  TSynLog& Add();
  // The logger if it was created.
  TSynLog* Existing() { return FLog.get(); }

  // The header lines (without line ends): executable and version, host facts, environment,
  // logger and time.
  std::vector<std::string> HeaderLines() const;

  // Closes the log and archives old log files; later calls do nothing. The destructor calls it.
  // Archiving that fails (no memory, a full disk) leaves the old files where they are.
  void Finish() noexcept;
  // Hands every DefaultExtension file in DestinationPath at least ArchiveAfterDays old to
  // OnArchive, all into ArchivePath + "log/" + YYYYMM of the first one.
  void ArchiveOldFiles();

 private:
  std::mutex FOwnLock;
  std::mutex& FEntryLock;
  TSynLogInfos FLevel;
  std::string FDestinationPath;
  std::string FArchivePath;
  std::unique_ptr<TSynLog> FLog;
  bool FListening = false;
  bool FFinished = false;
};

// Called by the exception hook for each exception thrown in the module's code: every family
// whose Level holds the level writes it. Ignored while the calling thread is inside an entry
// (an exception raised by the logger itself).
void SynLogNotifyException(TSynLogInfo level, std::string_view className, std::string_view message,
                           const void* address, const void* const* trace, size_t traceCount);

// Text helpers shared with the header: the environment line's value (NAME=value entries joined by
// TAB, secrets masked by name and by value), whether a variable name looks like it holds a
// secret (one of its "_"- or "-"-separated words holds PASS, PWD, KEY, TOKEN, SECRET, CRED, AUTH,
// COOKIE, SESSION, BEARER, PRIVATE, JWT, SIGNING, SIGNATURE, WEBHOOK, HMAC, NONCE, SALT or CERT,
// or is PAT, OTP, TOTP, PIN, SK, SIG, MFA, DSN or HOOK), text with the user info of every URL in
// it masked ("scheme://user:***@host", "scheme://***@host" for a user info without a password),
// and text with "NAME=value" of a secret NAME inside it and an address's path parts and query
// values that look like tokens (16 or more letters and digits mixed) masked.
std::string SynLogEnvironmentText(const char* const* env);
bool SynLogIsSecretName(std::string_view name);
std::string SynLogMaskURLUserInfo(std::string_view text);
std::string SynLogMaskSecretValues(std::string_view text);
