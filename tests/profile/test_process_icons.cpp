// Process icons: real programs against the machine's own desktop entries and
// icon themes, and fixture trees put at the real paths (tmpfs over
// /usr/share/applications, /usr/share/icons, /usr/share/pixmaps and /opt in a
// mount namespace) for a probe that builds its icon tables afresh each run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "ArchiveDocuments.h"
#include "Capabilities.h"
#include "ChildProcess.h"
#include "Commands.h"
#include "Files.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLSystemId.h"
#include "QLProfile/QLProcessLinux.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;

namespace {

// The path is set by the build. The fixture script sees it as $PROBE, and the tests derive from it
// the names they put into desktop entries.
const char* const kProbe = QL_PROCESS_PROBE_PATH;

// Looks up the icon of a process that is still running and returns its bytes. With no icon or
// several it returns a text such as "<0 icons>", so a failed comparison shows the count.
std::string iconOf(pid_t pid) {
    const QLProcessLinux process(QLProcessIdFromNativeIdentifier(pid), "", "");
    if (process.iconImageData().size() != 1) return "<" + std::to_string(process.iconImageData().size()) + " icons>";
    const QLData& icon = *process.iconImageData()[0];
    return std::string(reinterpret_cast<const char*>(icon.bytes()), icon.size());
}

// Gives an empty string when the path cannot be resolved, which DesktopPrograms takes as a sign
// that the program is absent. realpath needs a buffer of PATH_MAX bytes when it is handed one.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : "";
}

// stat follows symbolic links, so a link to a regular file counts as one, while a dangling link or
// a directory does not.
bool isFile(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Turns each pair of hexadecimal digits into a byte, so "6162" becomes "ab". The loop needs two
// digits to go on: a single digit left at the end is dropped, and an empty text gives an empty
// string.
std::string unhex(const std::string& text) {
    std::string bytes;
    for (std::string::size_type i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

// What the probe printed of its icon: "none", the icon's bytes, or what went
// wrong.
std::string probeIcon(const qltest::CommandResult& run) {
    // The probe's output and error text go into the result, so the failed comparison shows why the
    // run went wrong.
    if (run.status != 0) return "<probe failed: " + run.out + run.err + ">";
    std::string icons;
    std::string bytes;
    bool registered = false;
    // The lines may come in any order; if one is repeated, the last counts.
    for (const std::string& line : qltest::lines(run.out)) {
        if (line == "registered 1") registered = true;
        if (line.compare(0, 6, "icons ") == 0) icons = line.substr(6);
        // The blank in the prefix keeps this apart from the "icons " line, which differs from it
        // at the fifth character.
        if (line.compare(0, 5, "icon ") == 0) {
            const std::string rest = line.substr(5);
            const std::string::size_type blank = rest.find(' ');
            // The hexadecimal text follows the second blank of the line: "icon x 6162" leaves "x
            // 6162" as the rest and yields "ab". Without that blank the icon has no bytes, which
            // is a valid result and differs from having no icon.
            bytes = blank == std::string::npos ? std::string() : unhex(rest.substr(blank + 1));
        }
    }
    // Checked before the count, so that a process that was never registered is reported as such
    // and not mistaken for one without an icon.
    if (!registered) return "<not registered: " + run.out + ">";
    if (icons == "0") return "none";
    if (icons != "1") return "<" + icons + " icons>";
    return bytes;
}

// A fixture tree: files (with contents), directories and symbolic links
// under the roots "applications", "icons", "pixmaps" and "opt", which land at
// /usr/share/applications, /usr/share/icons, /usr/share/pixmaps and /opt.
struct Fixture {
    // Not explicit, because the case table builds its fixtures from nested braces, which an
    // explicit constructor would refuse. The defaults allow an empty fixture whose members are
    // filled in afterwards.
    Fixture(std::map<std::string, std::string> files_ = {}, std::map<std::string, std::string> links_ = {})
        : files(std::move(files_)), links(std::move(links_)) {}

    // Keys are paths relative to the fixture directory and begin with one of the four root names;
    // values are the contents.
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> links;     // path -> target
    std::vector<std::string> privateDirectories;  // made mode 0700
    // Named pipes, which let a test see whether the lookup would block on opening one.
    std::vector<std::string> fifos;
};

// Pairs the directory name inside a fixture with the place it is mounted at. The check for missing
// directories and the mount script both walk this table, so they always cover the same places.
const char* const kRoots[][2] = {{"applications", "/usr/share/applications"},
                                 {"icons", "/usr/share/icons"},
                                 {"pixmaps", "/usr/share/pixmaps"},
                                 {"opt", "/opt"}};

// Returns the reason to skip, or an empty string when all four exist. A mount needs an existing
// directory to cover, and the tests do not create any in the real tree.
std::string missingFixtureRoots() {
    for (const auto& root : kRoots) {
        struct stat status;
        if (::stat(root[1], &status) != 0 || !S_ISDIR(status.st_mode))
            return std::string(root[1]) + " does not exist here, so no fixture can be mounted over it";
    }
    return "";
}

// Runs `command` (a fixed shell line naming the probe as $PROBE) in a mount
// namespace where the fixture's trees replace the four real directories.
qltest::CommandResult runWithFixture(const Fixture& fixture, const std::string& command) {
    // Has to stay alive until the script has run, because the script copies the trees out of it.
    qltest::TempDir dir;
    // Makes the shell stop at the first command that fails. Without it a failed mount would let
    // the copy write into the machine's real directories and the probe read the machine's own
    // entries.
    std::string script = "set -e\n";
    // A directory is made and mounted for each root, even one the fixture leaves empty. The copy
    // then always finds its source, and nothing installed on the machine shows through.
    for (const auto& root : kRoots) {
        ::mkdir(dir.file(root[0]).c_str(), 0755);
        // Mode 0755 lets users other than root list the mounted roots, which the run as nobody
        // needs.
        script += std::string("mount -t tmpfs -o mode=0755 tmpfs ") + root[1] + "\n";
        // The trailing "/." copies the contents and not the directory itself. With -a the modes
        // are kept, and symbolic links and pipes are recreated as what they are instead of being
        // followed or read.
        script += std::string("cp -a \"$FIX/") + root[0] + "/.\" " + root[1] + "/\n";
    }
    // Creates the directory in front of each slash, outermost first: "icons/gnome/a.png" makes
    // "icons" and then "icons/gnome". The last component is left alone. Results of mkdir are
    // ignored because the directories often exist already.
    auto makeParents = [&dir](const std::string& path) {
        std::string::size_type slash = 0;
        while ((slash = path.find('/', slash + 1)) != std::string::npos)
            ::mkdir(dir.file(path.substr(0, slash)).c_str(), 0755);
    };
    for (const auto& file : fixture.files) {
        makeParents(file.first);
        EXPECT_TRUE(qltest::writeFile(dir.file(file.first), file.second)) << file.first;
    }
    // The target is stored as given and need not exist here. An absolute one such as /opt/theme
    // takes on its meaning once the trees are mounted.
    for (const auto& link : fixture.links) {
        makeParents(link.first);
        EXPECT_EQ(::symlink(link.second.c_str(), dir.file(link.first).c_str()), 0) << link.first;
    }
    // The slash added to the path makes makeParents create the directory itself too. The mode is
    // set with chmod because the directory may already have been made with 0755 for the files
    // inside it.
    for (const std::string& path : fixture.privateDirectories) {
        makeParents(path + "/");
        EXPECT_EQ(::chmod(dir.file(path).c_str(), 0700), 0) << path;
    }
    for (const std::string& path : fixture.fifos) {
        makeParents(path);
        EXPECT_EQ(::mkfifo(dir.file(path).c_str(), 0644), 0) << path;
    }
    // The command goes last, when all four trees are in place.
    script += command + "\n";
    return qltest::runInMountNamespace(script, {{"PROBE", kProbe}, {"FIX", dir.path()}});
}

// python3's desktop entry with its pixmap, and vim's entry with the gvim
// icon, as this machine has them; `missing` says what is not installed.
struct DesktopPrograms {
    // The members are initialised in the order of their declaration, and each of the first three
    // is built from the one before, so they must not be rearranged. For /usr/bin/python3.X the
    // name becomes "python3.X" and the pixmap python3.X.xpm. An unresolved path is harmless: rfind
    // gives npos, adding 1 wraps to 0, and substr(0) of an empty string is empty.
    DesktopPrograms()
        : python(realPath("/usr/bin/python3")),
          pythonName(python.substr(python.rfind('/') + 1)),
          pythonPixmap("/usr/share/pixmaps/" + pythonName + ".xpm"),
          gvim("/usr/share/icons/locolor/32x32/apps/gvim.png") {
        // The empty path is tested first, since the names derived from it would mean nothing.
        if (python.empty() || !isFile("/usr/share/applications/" + pythonName + ".desktop") || !isFile(pythonPixmap))
            missing = "python3 with its desktop entry and pixmap is not installed (package python3)";
        else if (!isFile("/usr/share/applications/vim.desktop") || !isFile(gvim))
            missing = "vim is not installed (package vim)";
    }
    std::string python;
    std::string pythonName;
    std::string pythonPixmap;
    std::string gvim;
    // Empty when everything was found; otherwise the text a test skips with.
    std::string missing;
};

}  // namespace

// python3 runs /usr/bin/python3.X, whose desktop entry names its pixmap by
// absolute path; vim runs /usr/bin/vim.basic and is found by its process
// name "vim", whose entry names the icon "gvim" of the locolor theme.
TEST(ProcessIcons, RealProgramsFromTheMachinesDesktopEntries) {
    const DesktopPrograms programs;
    if (!programs.missing.empty()) GTEST_SKIP() << programs.missing;
    const std::string& python = programs.python;
    const std::string& pythonPixmap = programs.pythonPixmap;
    const std::string& gvim = programs.gvim;
    // DesktopPrograms looks for vim's desktop entry and icon but not for the program itself, which
    // this test has to start.
    if (!isFile("/usr/bin/vim")) GTEST_SKIP() << "vim is not installed (package vim)";

    // The long sleep keeps the child alive while its icon is looked up.
    qltest::ChildProcess pythonChild("/usr/bin/python3", {"python3", "-c", "import time; time.sleep(600)"});
    // Makes sure that the child runs the interpreter whose desktop entry is expected to match,
    // before anything is concluded from its icon.
    ASSERT_EQ(qltest::readLink("/proc/" + std::to_string(pythonChild.pid()) + "/exe"), python);
    EXPECT_EQ(iconOf(pythonChild.pid()), qltest::readFile(pythonPixmap));

    // Runs without a screen (-es), swap file (-n), start-up file (-u NONE) and viminfo (-i NONE),
    // so the child neither needs a terminal nor touches the user's files.
    qltest::ChildProcess vimChild("/usr/bin/vim",
                                  {"vim", "-es", "-n", "-u", "NONE", "-i", "NONE", "-c", "sleep 600", "-c", "qa!"});
    // The link in /proc names the final file, so the expected path has to be resolved as well.
    ASSERT_EQ(qltest::readLink("/proc/" + std::to_string(vimChild.pid()) + "/exe"), realPath("/usr/bin/vim"));
    EXPECT_EQ(iconOf(vimChild.pid()), qltest::readFile(gvim));
}

// Ended processes made one after another, as the registration of task-exit
// records makes them: each takes the icon of its own program, by its path or
// by its name, whatever the process before it took. python3's desktop entry
// names its program by the whole path, vim's by the bare name.
TEST(ProcessIcons, EndedProcessesOneAfterAnother) {
    const DesktopPrograms programs;
    if (!programs.missing.empty()) GTEST_SKIP() << programs.missing;
    const std::string& python = programs.python;
    const std::string& pythonName = programs.pythonName;
    const std::string& pythonPixmap = programs.pythonPixmap;
    const std::string& gvim = programs.gvim;
    // Maps the image bytes back to a short word, so that a mismatch prints a name and not the
    // contents of an image.
    const std::map<std::string, std::string> icons = {{qltest::readFile(pythonPixmap), "python"},
                                                      {qltest::readFile(gvim), "gvim"}};
    // The order of the rows matters: hits repeat and alternate with misses, so an icon carried
    // over from the process before would show up. Either the last part of the path or the process
    // name is enough to find vim, as /nonexistent/vim named "program" shows. Python's entry holds
    // a whole path, so the same file name under /nonexistent finds nothing.
    const struct {
        std::string path;
        std::string name;
        const char* icon;
    } processes[] = {
        {"/usr/bin/vim", "vim", "gvim"},
        {"/usr/bin/vim", "vim", "gvim"},
        {"/nonexistent/program", "program", "none"},
        {"/nonexistent/program", "vim", "gvim"},
        {"/nonexistent/program", "program", "none"},
        {"/nonexistent/vim", "program", "gvim"},
        {python, pythonName, "python"},
        {"/nonexistent/" + pythonName, pythonName, "none"},
        {python, pythonName, "python"},
    };
    const boost::posix_time::ptime start(boost::gregorian::date(2020, 1, 1));
    for (const auto& p : processes) {
        // A real child supplies a pid whose process has ended. The child leaves through _exit, so
        // it runs none of the test program's exit handlers and does not flush its buffers a second
        // time.
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ASSERT_GT(pid, 0);
        int status = 0;
        // Once the child is reaped, /proc holds nothing about it, and the icon has to come from
        // the name and path given below.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const QLProcessLinux process(QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), pid, start), p.name,
                                     p.path, start, start + boost::posix_time::seconds(1),
                                     QLProcessLinux::ModuleAddrMap(), QLProcess::SharedSectionMap());
        // Stays "none" if the list is empty; the other outcomes get words of their own, so they
        // cannot pass for a miss.
        std::string icon = "none";
        if (process.iconImageData().size() == 1) {
            const QLData& data = *process.iconImageData()[0];
            const auto known = icons.find(std::string(reinterpret_cast<const char*>(data.bytes()), data.size()));
            icon = known == icons.end() ? "another icon" : known->second;
        } else if (!process.iconImageData().empty()) {
            icon = "several icons";
        }
        EXPECT_EQ(icon, p.icon) << p.path << " " << p.name;
    }
}

// A process looks its icon up from the name and path it was made with, when
// the icon is first needed: asked for at once, archived first, renamed
// first, or asked for and archived by two threads at the same time, it has
// the same icon and the same archive.
TEST(ProcessIcons, TheSameIconWhenAskedFirstLaterOrFromTwoThreads) {
    const DesktopPrograms programs;
    if (!programs.missing.empty()) GTEST_SKIP() << programs.missing;
    const std::string gvim = qltest::readFile(programs.gvim);
    // One ended child serves the whole test. With the same pid and start time each object made
    // below has the same process id, without which the archives could not be compared as text.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const boost::posix_time::ptime start(boost::gregorian::date(2020, 1, 1));
    // Makes a new object on each call, with equal contents and no icon asked for yet, because the
    // first lookup of an object is what the test is about.
    const auto make = [&] {
        return boost::shared_ptr<QLProcessLinux>(new QLProcessLinux(
            QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), pid, start), "vim", "/usr/bin/vim", start,
            start + boost::posix_time::seconds(1), QLProcessLinux::ModuleAddrMap(), QLProcess::SharedSectionMap()));
    };
    const auto iconText = [](const QLProcess& process) {
        if (process.iconImageData().size() != 1)
            return "<" + std::to_string(process.iconImageData().size()) + " icons>";
        const QLData& icon = *process.iconImageData()[0];
        return std::string(reinterpret_cast<const char*>(icon.bytes()), icon.size());
    };
    // Archives the process as it stands, without asking for the icon beforehand.
    const auto archived = [](const QLProcess& process) {
        return qltest::WriteDocument([&](QLArchiver& archiver) { archiver.encodeObjectForKey(&process, "Process"); });
    };

    const boost::shared_ptr<QLProcessLinux> askedFirst = make();
    ASSERT_EQ(iconText(*askedFirst), gvim);
    // The reference for the other cases: an archive written when the icon had already been looked
    // up.
    const std::string document = archived(*askedFirst);

    const boost::shared_ptr<QLProcessLinux> archivedFirst = make();
    // Nobody has asked this object for its icon, so encoding has to look it up itself. An archive
    // without the image would differ from the reference.
    EXPECT_EQ(archived(*archivedFirst), document);
    EXPECT_EQ(iconText(*archivedFirst), gvim);

    const boost::shared_ptr<QLProcessLinux> renamedFirst = make();
    // The new name and path match no entry, as the "none" rows of the test before show. Finding
    // gvim all the same proves that the lookup uses the values given at construction.
    renamedFirst->setName("program");
    renamedFirst->setExecutablePath("/nonexistent/program");
    EXPECT_EQ(iconText(*renamedFirst), gvim);

    // Two threads can meet in the first lookup just once per object, so each round makes a new
    // one. Repeating it raises the chance that they overlap.
    for (int round = 0; round < 20; ++round) {
        const boost::shared_ptr<QLProcessLinux> shared = make();
        std::string icon, archive;
        std::thread asking([&] { icon = iconText(*shared); });
        std::thread archiving([&] { archive = archived(*shared); });
        // Both threads must be joined before their results are read, since they write to the local
        // strings by reference.
        asking.join();
        archiving.join();
        EXPECT_EQ(icon, gvim);
        EXPECT_EQ(archive, document);
        EXPECT_EQ(iconText(*shared), gvim);
    }
}

// Each case runs the probe as a process named `name` (its executable is the
// probe itself), with the icon tables built from the case's fixture tree.
TEST(ProcessIcons, FixtureTrees) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    QLTEST_SKIP_IF(missingFixtureRoots());
    // Resolved, because a running process is known by the final path of its executable, and the
    // entry that names the probe by its whole path has to match it.
    const std::string probe = realPath(kProbe);
    const std::string probeName = probe.substr(probe.rfind('/') + 1);
    // Ends in a slash, so that a file name can be appended directly.
    const std::string theme32 = "icons/mytheme/32x32/apps/";
    // One row per rule: the text shown on failure, the tree, the name the probe takes on and the
    // result expected from probeIcon. Where the tree holds several candidates, each file has
    // different contents, so the result tells which one was taken.
    const struct {
        const char* what;
        Fixture fixture;
        // No entry in the table uses "anyname", so a match under that name has to come from the
        // executable. The rows that test the process name use another one.
        std::string name;
        // An empty string here means one icon of 0 bytes, as the row with the empty file expects;
        // "none" means that there is no icon.
        std::string icon;
    } cases[] = {
        {"the executable's path before a field code; an absolute Icon path in any format",
         {{{"applications/a.desktop", "[Desktop Entry]\nExec = " + probe + " %U\nIcon= /opt/art/any.xpm \n"},
           {"opt/art/any.xpm", "/* XPM */ any bytes"}}},
         "anyname",
         "/* XPM */ any bytes"},
        {"the executable's last component; an Icon name found in a theme's 32x32 directory",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=fixicon\n"}, {theme32 + "fixicon.png", "large"}}},
         "anyname",
         "large"},
        {"an Icon name with .png is looked up by its stem",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=fixicon.png\n"},
           {theme32 + "fixicon.png", "large"}}},
         "anyname",
         "large"},
        {"the process name, the last Exec and Icon lines of a file win",
         {{{"applications/a.desktop",
            "Exec=other\nIcon=nothing\nno equals sign\n[Other]\nExec=namedprobe --x\n"
            "Icon=fixicon\n"},
           {theme32 + "fixicon.png", "large"}}},
         "namedprobe",
         "large"},
        {"only a small icon",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=fixicon\n"},
           {"icons/mytheme/16x16/apps/fixicon.png", "small"}}},
         "anyname",
         "small"},
        {"the large icon before the small one",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=fixicon\n"},
           {"icons/mytheme/16x16/apps/fixicon.png", "small"},
           {theme32 + "fixicon.png", "large"}}},
         "anyname",
         "large"},
        {"an .svg Icon gives none, even beside a .png",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=fixicon.svg\n"},
           {theme32 + "fixicon.png", "large"},
           {theme32 + "fixicon.svg", "<svg/>"}}},
         "anyname",
         "none"},
        {"a dotted Icon name counts as an extension",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=org.example.App\n"},
           {theme32 + "org.example.png", "x"},
           {theme32 + "org.example.App.png", "y"}}},
         "anyname",
         "none"},
        {"no entry for the process",
         {{{"applications/a.desktop", "Exec=someone-else\nIcon=fixicon\n"}, {theme32 + "fixicon.png", "large"}}},
         "anyname",
         "none"},
        {"a contrast theme contributes nothing",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=fixicon\n"},
           {"icons/HighContrast/32x32/apps/fixicon.png", "contrast"}}},
         "anyname",
         "none"},
        {"the gnome theme's directories are found by the walk, at any depth",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=fixicon\n"},
           {"icons/gnome/deeper/32x32/places/fixicon.png", "gnome32"}}},
         "anyname",
         "gnome32"},
        {"48x48 after 32x32, the pixmaps last",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=fixicon\n"},
           {"icons/mytheme/48x48/apps/fixicon.png", "48"},
           {"pixmaps/fixicon.png", "pix"}}},
         "anyname",
         "48"},
        {"the pixmaps directory",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=fixicon\n"}, {"pixmaps/fixicon.png", "pix"}}},
         "anyname",
         "pix"},
        {"a file found later in the walk (in a subdirectory) wins",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=/opt/one\n"},
           {"applications/sub/b.desktop", "Exec=" + probeName + "\nIcon=/opt/two\n"},
           {"opt/one", "one"},
           {"opt/two", "two"}}},
         "anyname",
         "two"},
        {"an empty icon file gives an image of 0 bytes",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=/opt/empty\n"}, {"opt/empty", ""}}},
         "anyname",
         ""},
        {"an absolute Icon path that does not exist gives none",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=/opt/missing.png\n"}}},
         "anyname",
         "none"},
        {"nautilus always maps to file-manager",
         {{{"applications/a.desktop", "Exec=nautilus\nIcon=fixicon\n"},
           {theme32 + "fixicon.png", "large"},
           {theme32 + "file-manager.png", "fm"}}},
         "nautilus",
         "fm"},
        {"kcmshell adds no entry",
         {{{"applications/a.desktop", "Exec=kcmshell\nIcon=fixicon\n"}, {theme32 + "fixicon.png", "large"}}},
         "kcmshell",
         "none"},
        {"a symbolic-link loop and a link back to the walk's start are passed over",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=/opt/art.png\n"}, {"opt/art.png", "art"}},
          {{"applications/loop", "loop"}, {"applications/again", "."}, {"icons/gnome/loop", "loop"}}},
         "anyname",
         "art"},
        {"a theme that is a symbolic link is not searched",
         {{{"applications/a.desktop", "Exec=" + probeName + "\nIcon=fixicon\n"},
           {"opt/theme/32x32/apps/fixicon.png", "linked"}},
          {{"icons/linked", "/opt/theme"}}},
         "anyname",
         "none"},
    };
    // Kept out of the table because pipes cannot be passed to the constructor. Opening a pipe for
    // reading normally waits for a writer, so a lookup that did so would hang here instead of
    // returning a wrong icon.
    Fixture fifo({{"applications/a.desktop", "Exec=" + probeName + "\nIcon=/opt/fifo\n"}});
    fifo.fifos = {"opt/fifo"};
    EXPECT_EQ(probeIcon(runWithFixture(fifo, "\"$PROBE\" icon-self anyname")), "none")
        << "an Icon path naming a FIFO gives none, without waiting for a writer";
    // Each case gets mounts and a probe process of its own, so no icon table survives from one
    // case to the next.
    for (const auto& c : cases) {
        const qltest::CommandResult run = runWithFixture(c.fixture, std::string("\"$PROBE\" icon-self ") + c.name);
        EXPECT_EQ(probeIcon(run), c.icon) << c.what;
    }
}

// Directories the probe cannot list, as a user other than root or through a
// symbolic-link loop, are passed over: the process is still registered and
// takes its icon from what could be read.
TEST(ProcessIcons, UnreadableDirectoriesDoNotStopRegistration) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    QLTEST_SKIP_IF(missingFixtureRoots());
    // The second run gives up root through setpriv, so that tool is needed too.
    QLTEST_SKIP_IF(qltest::missingTool("setpriv", "util-linux"));
    const std::string probe = realPath(kProbe);
    const std::string probeName = probe.substr(probe.rfind('/') + 1);
    Fixture fixture;
    // Two entries name the probe. If the private one can be read it wins, and its icon "hidden" is
    // found in mytheme. If not, "fixicon" is looked up, which both gnome and mytheme hold with
    // different contents.
    fixture.files = {{"applications/a.desktop", "Exec=" + probeName + "\nIcon=fixicon\n"},
                     {"applications/private/b.desktop", "Exec=" + probeName + "\nIcon=hidden\n"},
                     {"icons/gnome/32x32/apps/fixicon.png", "hidden gnome"},
                     {"icons/mytheme/32x32/apps/fixicon.png", "large"},
                     {"icons/mytheme/32x32/apps/hidden.png", "hidden"}};
    // Mode 0700 shuts out everyone but the owner. The copy into the mounted tree keeps that mode.
    fixture.privateDirectories = {"applications/private", "icons/gnome"};
    fixture.links = {{"applications/loop", "loop"}};

    // As root everything is readable: the later entry, in the private
    // subdirectory, wins.
    EXPECT_EQ(probeIcon(runWithFixture(fixture, "\"$PROBE\" icon-self anyname")), "hidden");
    // As user nobody the private subdirectory and the gnome theme cannot be
    // listed.
    const qltest::CommandResult asNobody =
        runWithFixture(fixture, "setpriv --reuid=65534 --regid=65534 --clear-groups \"$PROBE\" icon-self anyname");
    // The result "large" proves two things at once: the private entry was passed over, or it would
    // be "hidden", and so was the gnome theme, or it would be "hidden gnome".
    EXPECT_EQ(probeIcon(asNobody), "large");
    // The directory is passed over but not in silence: the probe's error output has to name it.
    EXPECT_NE(asNobody.err.find("failed to list directory /usr/share/applications/private"), std::string::npos)
        << asNobody.err;
}

// The search lists: what the walk found first, then the other themes'
// 32x32 (or 16x16) app directories, then every theme's 48x48 apps but the
// contrast ones, and the pixmaps last.
TEST(ProcessIcons, SearchListOrder) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    QLTEST_SKIP_IF(missingFixtureRoots());
    Fixture fixture;
    // The four entries cover what the table of programs keeps: a command loses its field code,
    // nautilus gets a fixed icon name, and both kcmshell and an entry without an Icon line leave
    // nothing. The image files are empty because just their directories count here.
    fixture.files = {{"applications/a.desktop", "Exec=/usr/bin/foo %U\nIcon=foo\n"},
                     {"applications/b.desktop", "Exec=nautilus\nIcon=bar\n"},
                     {"applications/c.desktop", "Exec=kcmshell\nIcon=bar\n"},
                     {"applications/d.desktop", "Exec=lonely\n"},
                     {"icons/gnome/32x32/apps/a.png", ""},
                     {"icons/gnome/16x16/apps/a.png", ""},
                     {"icons/gnome/48x48/apps/a.png", ""},
                     {"icons/gnome/scalable/apps/a.svg", ""},
                     {"icons/HighContrast/32x32/apps/a.png", ""},
                     {"icons/plain-file", ""},
                     {"opt/kde3/share/icons/default.kde/32x32/apps/a.png", ""}};
    // Creates a theme directory with nothing inside. Its size directories are expected in the
    // lists all the same, so they are formed from the theme's name without looking whether they
    // exist.
    fixture.privateDirectories = {"icons/mytheme"};
    const qltest::CommandResult run = runWithFixture(fixture, "\"$PROBE\" tables");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The gnome 32x32 directory is found by the walk and must not come a second time among the
    // themes. HighContrast, the plain file and the scalable directory do not appear at all.
    const std::vector<std::string> expected = {
        "exe /usr/bin/foo foo",
        "exe nautilus file-manager",
        "large /usr/share/icons/gnome/32x32/apps/",
        "large /opt/kde3/share/icons/default.kde/32x32/apps/",
        "large /usr/share/icons/mytheme/32x32/apps/",
        "large /usr/share/icons/gnome/48x48/apps/",  // these two in listing order
        "large /usr/share/icons/mytheme/48x48/apps/",
        "large /usr/share/pixmaps/",
        "small /usr/share/icons/gnome/16x16/apps/",
        "small /usr/share/icons/mytheme/16x16/apps/"};
    std::vector<std::string> got = qltest::lines(run.out);
    // Has to stop the test on a mismatch, because positions 5 and 6 are accessed next.
    ASSERT_EQ(got.size(), expected.size()) << run.out;
    // The order of the two 48x48 directories depends on how the file system lists the themes.
    // Sorting the pair puts gnome before mytheme, as in the expected list, while all other lines
    // must already be in place.
    if (got[5] > got[6]) std::swap(got[5], got[6]);
    EXPECT_EQ(got, expected) << run.out;
}
