// velmarck: writes the encrypted connection-data text the web monitoring control reads. It logs
// in to a site through the kit, lists its cameras, lets the user tick those a web page may show,
// seals the site's address, port, login and the ticked cameras under the connection-data key and
// prints the Base64 text; it also formats a text for a web page's script and test-reads one.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/KWFiles.h"
#include "common/crypto/KWKeys.h"
#include "tools/encrypter/ConnectionData.h"
#include "tools/encrypter/MainFrm.h"
#include "tools/encrypter/SDKLibrary.h"

namespace {

using velmarck::TMainForm;

const char* const cUsage =
    "usage: velmarck                      (on a terminal: asks for the site and lets you tick cameras)\n"
    "       velmarck list --host HOST --port PORT --user USER [--password-stdin]\n"
    "       velmarck encrypt --host HOST --port PORT --user USER [--camera N|GUID]... [--format]\n"
    "                        [--out FILE] [--password-stdin] [--key-file FILE]\n"
    "       velmarck format [FILE]\n"
    "       velmarck decrypt [FILE] [--key-file FILE]\n"
    "The password comes from KW_SITE_PASSWORD or, with --password-stdin, from the first line of\n"
    "standard input; it is never an argument. The key pair comes from the file KW_RSA_KEY_FILE or\n"
    "--key-file names (encrypt needs its public half, decrypt its private half). list prints the\n"
    "site's cameras numbered from 0; encrypt ticks all of them or those --camera names and prints\n"
    "the text (formatted for a script with --format); format and decrypt read a text from FILE or\n"
    "standard input. The text carries the login's rights: use a view-only account.\n"
    "exit codes: 0 done, 1 a step failed, 2 wrong arguments\n";

class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TOptions {
    std::string Command, Host, User, KeyFile, Out;
    std::optional<int> Port;
    std::vector<std::string> Cameras, Files;
    bool PasswordStdin = false, Format = false;
};

int ParsePort(const std::string& AText) {
    char* end = nullptr;
    const long v = std::strtol(AText.c_str(), &end, 10);
    if (AText.empty() || *end != '\0' || v < 0 || v > 65535) throw EUsage("--port takes a number from 0 to 65535");
    return int(v);
}

TOptions ParseOptions(int argc, char** argv) {
    TOptions o;
    int i = 1;
    // Without a command (options only) the program asks on the terminal.
    if (argc > 1 && (argv[1][0] != '-' || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))
        o.Command = argv[i++];
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw EUsage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--host") o.Host = value();
        else if (a == "--port") o.Port = ParsePort(value());
        else if (a == "--user") o.User = value();
        else if (a == "--camera") o.Cameras.push_back(value());
        else if (a == "--out") o.Out = value();
        else if (a == "--key-file") o.KeyFile = value();
        else if (a == "--password-stdin") o.PasswordStdin = true;
        else if (a == "--format") o.Format = true;
        else if (a == "--password") throw EUsage("the password is never an argument: set KW_SITE_PASSWORD or use --password-stdin");
        else if (!a.empty() && a[0] == '-' && a != "-") throw EUsage("unknown option " + a);
        else o.Files.push_back(a);
    }
    return o;
}

// A private key that other users can read is no longer the holder's alone: said, as other
// tools that read private keys say it, but used.
void WarnReadableByOthers(const std::string& AFile) {
    struct stat info{};
    if (kw::KWRSAKey1024().FPrivate.empty() && kw::KWRSAKey2048().FPrivate.empty()) return;
    if (stat(AFile.c_str(), &info) != 0 || (info.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
    std::fprintf(stderr,
                 "velmarck: warning: the key file %s holds a private key that other users can read (mode %04o); "
                 "make it readable by its owner alone (chmod 600)\n",
                 AFile.c_str(), static_cast<unsigned>(info.st_mode & 07777));
}

// The key pair, from --key-file or KW_RSA_KEY_FILE; never built in.
kw::TKWCrypKey LoadKey(const TOptions& AOptions, bool APrivate) {
    std::string file = AOptions.KeyFile;
    if (!file.empty()) {
        if (!kw::LoadKWKeys(file)) throw std::runtime_error("cannot read the key file " + file);
    } else if (const char* named = std::getenv(kw::kKWKeyFileVariable); named && *named) {
        file = named;
        if (!kw::LoadKWKeys(file)) throw std::runtime_error("cannot read the key file " + file + " (KW_RSA_KEY_FILE)");
    } else {
        throw std::runtime_error("no key file: set KW_RSA_KEY_FILE to the connection-data key file, or give --key-file");
    }
    WarnReadableByOthers(file);
    kw::TKWCrypKey key = kw::KWRSAKey2048();
    if (APrivate && key.FPrivate.empty())
        throw std::runtime_error("the key file holds no private half of the 2048-bit pair: only its holder can decrypt a text");
    if (!APrivate && key.FPublic.empty())
        throw std::runtime_error("the key file holds no public half of the 2048-bit pair");
    return key;
}

std::string ReadPasswordLine(std::istream& AIn) {
    std::string password;
    std::getline(AIn, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

std::string SitePassword(const TOptions& AOptions) {
    if (AOptions.PasswordStdin) return ReadPasswordLine(std::cin);
    if (const char* password = std::getenv("KW_SITE_PASSWORD")) return password;
    throw EUsage("no password: set KW_SITE_PASSWORD or use --password-stdin");
}

std::string ReadInput(const TOptions& AOptions) {
    if (AOptions.Files.size() > 1) throw EUsage(AOptions.Command + " reads one FILE");
    if (AOptions.Files.empty() || AOptions.Files[0] == "-")
        return std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::ifstream in(AOptions.Files[0], std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + AOptions.Files[0]);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Standard output goes out a line at a time, each line whole: debug lines on standard error (from
// the connection's threads) then fall between the text's lines instead of splitting one where the
// stream's buffer happens to end.
void PrintLines(const std::string& AText) {
    for (size_t start = 0; start <= AText.size();) {
        const size_t end = AText.find('\n', start);
        const size_t stop = end == std::string::npos ? AText.size() : end;
        std::cout << std::string_view(AText).substr(start, stop - start) << "\n" << std::flush;
        start = stop + 1;
    }
}

void Output(const TOptions& AOptions, const std::string& AText) {
    if (AOptions.Out.empty()) {
        PrintLines(AText);
        return;
    }
    // The text carries the login: the file is its owner's alone, as the key files are, whatever
    // the umask and also when it was there before (a device such as /dev/stdout keeps its mode).
    // A symbolic link is not written through (its target could be any file of the user's, whose
    // mode and contents it would change), unless it leads to a device or a pipe, as /dev/stdout
    // does: that is opened as it is, never created, truncated or chmod-ed.
    const auto failed = [&] { return std::runtime_error("cannot write " + AOptions.Out + ": " + std::strerror(errno)); };
    // A file (or none yet) is written whole under its name or not at all, also under a file-size
    // limit: a cut text would be no use and could not be told from a whole one.
    struct stat present{};
    if (lstat(AOptions.Out.c_str(), &present) != 0 ? errno == ENOENT : S_ISREG(present.st_mode)) {
        int error = 0;
        if (kw::WriteFileWhole(AOptions.Out, AText.data(), AText.size(), 0600, error) == kw::wfsDone) return;
        throw std::runtime_error("cannot write " + AOptions.Out + ": " + std::strerror(error));
    }
    const auto throughLink = [&] {
        return std::runtime_error("cannot write " + AOptions.Out +
                                  ": it is a symbolic link, which is not written through; give the file itself");
    };
    int fd = open(AOptions.Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool link = false;
    if (fd < 0 && errno == ELOOP) {
        struct stat target{};
        if (stat(AOptions.Out.c_str(), &target) != 0 || S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)) throw throughLink();
        link = true;
        fd = open(AOptions.Out.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) throw failed();
    struct stat info{};
    if (link && (fstat(fd, &info) != 0 || S_ISREG(info.st_mode))) {
        // The link was turned to a file after it was looked at.
        close(fd);
        throw throughLink();
    }
    bool written = fstat(fd, &info) == 0 && (!S_ISREG(info.st_mode) || fchmod(fd, 0600) == 0);
    for (size_t done = 0; written && done < AText.size();) {
        const ssize_t n = write(fd, AText.data() + done, AText.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += size_t(n);
    }
    if (!written) {
        const int error = errno;
        close(fd);
        errno = error;
        throw failed();
    }
    if (close(fd) != 0) throw failed();
}

void WarnRights() {
    std::fprintf(stderr,
                 "velmarck: the text carries this login and its rights on the site: use a view-only account "
                 "(only the web monitoring control keeps to the camera list)\n");
}

void ConnectFields(TMainForm& AForm, const TOptions& AOptions) {
    if (AOptions.Host.empty() || AOptions.User.empty() || !AOptions.Port)
        throw EUsage(AOptions.Command + " needs --host, --port and --user");
    AForm.SetServerAddress(AOptions.Host);
    AForm.SetServerPort(*AOptions.Port);
    AForm.LoginNameEdit = AOptions.User;
    AForm.PasswordEdit = SitePassword(AOptions);
}

// Ticks the lines --camera names, by number or by camera GUID.
void TickCameras(TMainForm& AForm, const std::vector<std::string>& ACameras) {
    if (ACameras.empty()) return;
    AForm.DeselectAll1Click();
    for (const std::string& c : ACameras) {
        int found = -1;
        kw::TGUID id;
        if (kw::TGUID::TryParse(c, id)) {
            for (int i = 0; i < AForm.CameraIDs().Count(); ++i)
                if (AForm.CameraIDs().Items(i) == id) found = i;
        } else {
            char* end = nullptr;
            const long n = std::strtol(c.c_str(), &end, 10);
            if (!c.empty() && *end == '\0' && n >= 0 && n < long(AForm.CamerasCheckListBox.size())) found = int(n);
        }
        if (found < 0) throw EUsage("--camera " + c + " matches no camera of the site");
        AForm.CamerasCheckListBox[size_t(found)].Checked = true;
    }
}

// Only format and decrypt read a FILE: any other command refuses an argument it would ignore.
void RefuseArguments(const TOptions& AOptions) {
    if (!AOptions.Files.empty())
        throw EUsage((AOptions.Command.empty() ? std::string("velmarck") : AOptions.Command) + " takes no argument " +
                     AOptions.Files[0]);
}

int List(const TOptions& AOptions) {
    RefuseArguments(AOptions);
    TMainForm form(velmarck::CreateSiteConnector, {});
    ConnectFields(form, AOptions);
    form.GetCamerasButtonClick();
    for (const auto& line : form.CamerasCheckListBox) std::cout << line.Text << "\n";
    return 0;
}

int Encrypt(const TOptions& AOptions) {
    RefuseArguments(AOptions);
    TMainForm form(velmarck::CreateSiteConnector, LoadKey(AOptions, false));
    ConnectFields(form, AOptions);
    form.GetCamerasButtonClick();
    TickCameras(form, AOptions.Cameras);
    WarnRights();
    form.EncryptButtonClick();
    if (AOptions.Format) form.FormatResultButtonClick();
    Output(AOptions, form.ResultText());
    return 0;
}

int Format(const TOptions& AOptions) {
    TMainForm form(velmarck::CreateSiteConnector, {});
    form.SetResultText(ReadInput(AOptions));
    form.FormatResultButtonClick();
    Output(AOptions, form.ResultText());
    return 0;
}

int Decrypt(const TOptions& AOptions) {
    TMainForm form(velmarck::CreateSiteConnector, LoadKey(AOptions, true));
    form.SetResultText(ReadInput(AOptions));
    form.DecryptButtonClick();
    // Read-back lines are for people: one per line, plain line ends.
    std::string lines;
    for (const std::string& line : form.ResultMemo) lines += line + "\n";
    if (!lines.empty()) lines.pop_back();
    Output(AOptions, lines);
    return 0;
}

// ------------------------------------------------------------------------------------ terminal

std::string Ask(const std::string& APrompt) {
    std::cout << APrompt << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) throw std::runtime_error("input ended");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string AskHidden(const std::string& APrompt) {
    // Echo goes off before the prompt shows, and without discarding input: a password typed as
    // soon as the prompt appears must neither be echoed nor lost (which left us waiting forever).
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSADRAIN, &quiet);
    }
    std::cout << APrompt << std::flush;
    const std::string password = ReadPasswordLine(std::cin);
    if (terminal) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    std::cout << "\n";
    return password;
}

int Interactive(const TOptions& AOptions) {
    TMainForm form(velmarck::CreateSiteConnector, LoadKey(AOptions, false));
    std::cout << TMainForm::cCaption << "\n";
    form.SetServerAddress(Ask("Server address: "));
    form.SetServerPort(ParsePort(Ask("Server port: ")));
    form.LoginNameEdit = Ask("Loginname: ");
    form.PasswordEdit = AskHidden("Password: ");
    form.GetCamerasButtonClick();
    for (;;) {
        std::cout << "Select cameras that can be monitoring:\n";
        for (const auto& line : form.CamerasCheckListBox) std::cout << (line.Checked ? "[x] " : "[ ] ") << line.Text << "\n";
        const std::string answer = Ask("Toggle a camera by its number (a: select all, n: deselect all, empty: encrypt): ");
        if (answer.empty()) break;
        if (answer == "a") {
            form.SelectAll1Click();
            continue;
        }
        if (answer == "n") {
            form.DeselectAll1Click();
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(answer.c_str(), &end, 10);
        if (*end != '\0' || n < 0 || n >= long(form.CamerasCheckListBox.size())) {
            std::cout << "no camera " << answer << "\n";
            continue;
        }
        form.CamerasCheckListBox[size_t(n)].Checked = !form.CamerasCheckListBox[size_t(n)].Checked;
    }
    WarnRights();
    form.EncryptButtonClick();
    std::cout << "Result:\n";
    PrintLines(form.ResultText());
    if (Ask("Format result? [y/N] ") == "y") {
        form.FormatResultButtonClick();
        PrintLines(form.ResultText());
    }
    form.CloseButtonClick();
    return 0;
}

int Run(int argc, char** argv) {
    try {
        const TOptions options = ParseOptions(argc, argv);
        if (options.Command == "--help" || options.Command == "-h") {
            std::fputs(cUsage, stdout);
            return 0;
        }
        if (options.Command.empty()) {
            RefuseArguments(options);
            if (isatty(STDIN_FILENO) != 1) throw EUsage("give a command, or run on a terminal to be asked");
            return Interactive(options);
        }
        if (options.Command == "list") return List(options);
        if (options.Command == "encrypt") return Encrypt(options);
        if (options.Command == "format") return Format(options);
        if (options.Command == "decrypt") return Decrypt(options);
        throw EUsage("unknown command " + options.Command);
    } catch (const EUsage& e) {
        std::fprintf(stderr, "velmarck: %s\n%s", e.what(), cUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmarck: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int status = Run(argc, argv);
    // The support library the kit loads reports its unload on standard output; standard output
    // holds the result only, so what is printed after it goes to standard error.
    std::cout.flush();
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return status;
}
