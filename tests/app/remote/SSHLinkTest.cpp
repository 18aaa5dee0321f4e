#include "remote/SSHLink.h"
#include "remote/ShellQuote.h"

#include "RunSync.h"
#include "../support/Poll.h"
#include "../support/TempFolder.h"
#include "../support/UploadContents.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace halvoren {
namespace {

MacProfile serverProfile(const char* user, const char* host, int port = 22)
{
    MacProfile profile;
    profile.id = QStringLiteral("p1700000000000000");
    profile.host = QString::fromUtf8(host);
    profile.username = QString::fromUtf8(user);
    profile.port = port;
    return profile;
}

// HOME pointed at a private folder for one test.
struct PrivateHome {
    test::TempFolder folder;
    test::EnvironmentOverride home{"HOME", folder.path()};
};

TEST(SSHLink, ControlSocketLivesInTheHomeAndTheDestinationNamesTheUserOnlyWhenGiven)
{
    PrivateHome home;
    const SSHLink link(serverProfile("ana", "srv", 2222));
    EXPECT_EQ(link.controlPath(), home.folder.path() + "/.halvoren/cm/" + controlSocketName(link.profile()));
    EXPECT_FALSE(link.interactiveArgs().contains("BatchMode=yes"));
    EXPECT_EQ(link.destination(), QStringLiteral("ana@srv"));
    EXPECT_EQ(SSHLink(serverProfile("", "srv")).destination(), QStringLiteral("srv"));
}

// The socket's name follows the id, host, port and user together: a profile edited to another
// destination never finds the master connection of the old one. It is "c" and 16 hex digits,
// whatever the fields hold.
TEST(SSHLink, ControlSocketNameFollowsEveryFieldOfTheDestination)
{
    const auto profile = [](const QString& id, const QString& host, int port, const QString& user) {
        MacProfile p = serverProfile("", "", port);
        p.id = id;
        p.host = host;
        p.username = user;
        return p;
    };
    const MacProfile base = profile("p1", "srv", 22, "ana");
    EXPECT_EQ(controlSocketName(base), controlSocketName(profile("p1", "srv", 22, "ana")));
    MacProfile renamed = base;
    renamed.name = "another name";
    renamed.projectsRoot = "/srv/www";
    EXPECT_EQ(controlSocketName(renamed), controlSocketName(base));
    const MacProfile others[] = {
        base,
        profile("p2", "srv", 22, "ana"), profile("p1", "srv2", 22, "ana"), profile("p1", "srv", 2222, "ana"),
        profile("p1", "srv", 22, "bob"), profile("p1", "srv", 22, ""),
        // The same characters cut differently between the fields.
        profile("p1s", "rv", 22, "ana"), profile("p1", "srv2", 2, "ana"), profile("p1", "srv", 222, "na"),
        profile("../../../tmp/x", "a b", 22, "%h%%"), profile(QString(4096, u'x'), QString(300, u'h'), 65535, "\u00e9t\u00e9/\n"),
        profile("", "", 0, ""),
    };
    QStringList names;
    for (const MacProfile& p : others) {
        const QString name = controlSocketName(p);
        EXPECT_EQ(name.size(), controlSocketNameLength) << p.id.left(20).toStdString();
        EXPECT_TRUE(name.startsWith(u'c') && QByteArray::fromHex(name.mid(1).toLatin1()).toHex() == name.mid(1).toLatin1())
            << name.toStdString();
        names << name;
    }
    names.removeDuplicates();
    EXPECT_EQ(names.size(), qsizetype(std::size(others)));
}

// The file type and permission bits of `path` itself (a link is not followed); 0 when missing.
unsigned modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & (S_IFMT | 07777)) : 0;
}

// The sockets' folder: the home's while ssh can make a socket there (homes up to 59 bytes and
// named plainly), else a short folder of the user's own that only the user may enter.
TEST(SSHLink, ControlFolderFitsTheSocketPathLimit)
{
    test::TempFolder root;
    const auto folderOfLength = [&](qsizetype length) {
        const QString path = root.path() + u'/' + QString(length - root.path().size() - 1, u'h');
        QDir().mkpath(path);
        return path;
    };
    const QString runtime = root.file("run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString own = runtime + "/halvoren";
    const struct { QString home; bool inHome; } homes[] = {
        {folderOfLength(40), true}, {folderOfLength(59), true}, {folderOfLength(60), false}, {folderOfLength(80), false},
        {root.file("a b"), false}, {root.file("100%"), false}, {root.file("${X}"), false}, {root.file("it's"), false},
        {root.file("\u00e9t\u00e9"), true},
    };
    for (const auto& c : homes) {
        SCOPED_TRACE(c.home.toStdString());
        test::EnvironmentOverride environment("HOME", c.home);
        environment.set("XDG_RUNTIME_DIR", runtime);
        EXPECT_EQ(controlFolder(), c.inHome ? c.home + "/.halvoren/cm" : own);
        const QString path = SSHLink(serverProfile("ana", "srv")).controlPath();
        EXPECT_LE(QFile::encodeName(path).size() + sshSocketSuffixLength, socketPathLimit);
        controlDirectory();
        EXPECT_TRUE(QFileInfo(path).dir().exists());
    }
    EXPECT_EQ(modeOf(own), 040700);

    // A runtime folder anyone may write into, or a "halvoren" there that is not a private
    // folder of ours, is not used: the fallback is in the temporary folder, private too (the
    // run's own here, so that the test leaves nothing in the system's).
    const QString temporary = root.file("tmp");
    ASSERT_TRUE(QDir().mkpath(temporary));
    const QString open = root.file("open");
    const QString loose = root.file("loose");
    const QString linked = root.file("linked");
    ASSERT_TRUE(QDir().mkpath(open) && QDir().mkpath(loose + "/halvoren") && QDir().mkpath(linked));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_TRUE(QFile::link(runtime, linked + "/halvoren"));
    for (const QString& folder : {open, loose, linked, root.file("missing"), QString()}) {
        SCOPED_TRACE(folder.toStdString());
        test::EnvironmentOverride environment("HOME", folderOfLength(80));
        environment.set("XDG_RUNTIME_DIR", folder);
        environment.set("TMPDIR", temporary + u'/');
        const QString chosen = controlFolder();
        EXPECT_EQ(chosen.toStdString(), (temporary + "/halvoren-" + QString::number(::geteuid())).toStdString());
        EXPECT_EQ(modeOf(chosen), 040700);
        EXPECT_EQ(QFileInfo(chosen).ownerId(), ::geteuid());
    }
}

// The commands a remote shell runs: run them locally with sh to see what they do.
QByteArray runLocally(const QString& command, const QByteArray& input = {})
{
    QProcess shell;
    shell.start("/bin/sh", {"-c", command});
    shell.write(input);
    shell.closeWriteChannel();
    shell.waitForFinished(10000);
    return shell.readAllStandardOutput() + shell.readAllStandardError() + "status " + QByteArray::number(shell.exitCode());
}

TEST(SSHLink, UploadCommandReplacesOnlyACompleteFile)
{
    test::TempFolder folder;
    const QString target = folder.file("it's new/a b.bin");
    const QByteArray data("\x00\x01\xff payload", 11);
    EXPECT_EQ(runLocally(SSHLink::uploadCommand(target, data.size()), data), QByteArray("status 0"));
    EXPECT_EQ(test::readAll(target), data);
    // Fewer bytes than announced: a transfer cut short keeps the previous file.
    EXPECT_EQ(runLocally(SSHLink::uploadCommand(target, 50), "short"), QByteArray("status 1"));
    EXPECT_EQ(test::readAll(target), data);
    EXPECT_EQ(QDir(folder.file("it's new")).entryList(QDir::Files | QDir::Hidden), QStringList{"a b.bin"});
}

// The target is replaced as a rename replaces it, in the plainest shell too: a file, or a link
// (one to a folder as well, the folder untouched), but not a folder, which the command
// neither replaces nor writes into; it fails saying why and leaves no temporary file.
TEST(SSHLink, UploadCommandReplacesAFileOrALinkButNotAFolder)
{
    test::TempFolder folder;
    ASSERT_TRUE(QDir().mkpath(folder.file("Upload/dir")) && QDir().mkpath(folder.file("linked")));
    ASSERT_TRUE(QFile::link(folder.file("linked"), folder.file("Upload/link")));
    ASSERT_TRUE(QFile::link(folder.file("missing"), folder.file("Upload/dangling")));
    ASSERT_TRUE(test::writeAll(folder.file("Upload/plain"), "old"));
    const struct { const char* name; QByteArray result; } cases[] = {
        {"dir", "Is a directory\nstatus 1"}, {"link", "status 0"}, {"dangling", "status 0"}, {"plain", "status 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = folder.file("Upload/") + QLatin1String(c.name);
        EXPECT_EQ(runLocally(SSHLink::uploadCommand(target, 3), "new"), c.result);
        EXPECT_FALSE(QFileInfo(target).isSymLink());
    }
    EXPECT_EQ(QDir(folder.file("Upload/dir")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(folder.file("linked")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(folder.file("Upload")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"dangling", "dir", "link", "plain"}));
    for (const char* name : {"dangling", "link", "plain"})
        EXPECT_EQ(test::readAll(folder.file("Upload/") + QLatin1String(name)), QByteArray("new")) << name;
    EXPECT_FALSE(QFile::exists(folder.file("missing")));
}

// The file arrives as cp copies one: its own permission bits less the shell's umask, also
// while it is written (a private file is never readable by others on its way).
TEST(SSHLink, UploadCommandGivesTheFileItsPermissionsLessTheUmask)
{
    test::TempFolder folder;
    const struct { mode_t permissions; const char* umask; mode_t expected; } cases[] = {
        {0600, "022", 0600}, {0755, "022", 0755}, {0755, "077", 0700}, {0640, "002", 0640},
        {0666, "022", 0644}, {0444, "022", 0444}, {0711, "000", 0711}, {0777, "027", 0750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.permissions << " under umask " << c.umask);
        const QString target = folder.file("Upload/f.bin");
        // Writes cat's file into "seen" at its first byte, before the rest arrives.
        QProcess shell;
        shell.start("/bin/sh", {"-c", QStringLiteral("umask %1; %2").arg(QLatin1String(c.umask), SSHLink::uploadCommand(target, 4, c.permissions))});
        ASSERT_TRUE(shell.waitForStarted());
        shell.write("ab");
        ASSERT_TRUE(shell.waitForBytesWritten(10000));
        ASSERT_TRUE(test::pollUntil([&] {
            const QStringList temporary = QDir(folder.file("Upload")).entryList({".hv-upload-*"}, QDir::Files | QDir::Hidden);
            return !temporary.isEmpty() && QFileInfo(folder.file("Upload/") + temporary.front()).size() == 2;
        }, std::chrono::seconds(10)));
        const QString temporary = folder.file("Upload/") + QDir(folder.file("Upload")).entryList({".hv-upload-*"}, QDir::Files | QDir::Hidden).front();
        struct stat early {};
        ASSERT_EQ(::stat(QFile::encodeName(temporary).constData(), &early), 0);
        EXPECT_EQ(early.st_mode & 0777, c.expected & 0666) << "while it is written: " << std::oct << (early.st_mode & 0777);
        shell.write("cd");
        shell.closeWriteChannel();
        ASSERT_TRUE(shell.waitForFinished(10000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
        EXPECT_EQ(test::readAll(target), QByteArray("abcd"));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.expected) << std::oct << (status.st_mode & 07777);
        QFile::remove(target);
    }
}

// An upload's command and input as runCommand sends them, under every shell that may be the
// server's /bin/sh, as the account's shell and the shell our commands run under: the file
// arrives byte for byte whatever it holds. The same shell started in the command's place
// (by a login file) reads the input as commands: it runs none of the file and the user reads
// that the profile ran no command. Input that lost its guard line writes nothing.
TEST(SSHLink, AnUploadsInputArrivesWholeAndIsNeverRunUnderEveryShell)
{
    struct Program { const char* path; const char* package; };
    const Program shells[] = {
        {"/bin/dash", "dash"}, {"/bin/bash", "bash"}, {"/usr/bin/zsh", "zsh"}, {"/usr/bin/mksh", "mksh"}, {"/usr/bin/yash", "yash"},
    };
    for (const Program& shell : shells) {
        ASSERT_TRUE(QFileInfo(QString::fromLatin1(shell.path)).isExecutable())
            << shell.path << " is missing: install the Debian package " << shell.package;
    }
    const struct ScriptShellReset {
        QString previous = scriptShell();
        ~ScriptShellReset() { setScriptShellForTests(previous); }
    } reset;
    test::TempFolder folder;
    const QString ran = folder.file("PWNED");
    const QByteArray touch = "touch " + shellQuote(ran).toUtf8();
    const auto run = [](const char* shell, QStringList arguments, const QByteArray& input) {
        auto output = test::runSync(Shell::run(QString::fromLatin1(shell), std::move(arguments), input, 20));
        EXPECT_TRUE(output.ok());
        return output ? output.value() : Shell::Output{};
    };
    const QString target = folder.file("Upload/f.bin");
    for (const Program& shell : shells) {
        setScriptShellForTests(QString::fromLatin1(shell.path));
        for (const test::UploadContent& file : test::uploadContents(touch)) {
            SCOPED_TRACE(std::string(shell.path) + ", " + file.name);
            const QString marker = newCompletionMarker();
            const QString sent = SSHLink::remoteCommand(SSHLink::uploadCommand(target, file.bytes.size()), marker, true);
            const ShellResult<QString> written = markedScriptResult(run(shell.path, {"-c", sent}, guardedInput(file.bytes)), marker, false);
            EXPECT_TRUE(written.ok()) << written.error().message.toStdString();
            EXPECT_TRUE(test::readAll(target) == file.bytes);
            QFile::remove(target);
            const ShellResult<QString> standIn = markedScriptResult(run(shell.path, {}, guardedInput(file.bytes)), marker, false);
            ASSERT_FALSE(standIn.ok());
            EXPECT_EQ(standIn.error().message.toStdString(), scriptNotRunMessage(false).toStdString());
            EXPECT_FALSE(QFile::exists(ran));
            EXPECT_FALSE(QFile::exists(target));
        }
        // A login file read the guard line: what follows is not taken for the file.
        const QString marker = newCompletionMarker();
        const QString sent = SSHLink::remoteCommand(SSHLink::uploadCommand(target, touch.size() + 1), marker, true);
        const ShellResult<QString> cut = markedScriptResult(run(shell.path, {"-c", sent}, touch + '\n'), marker, false);
        ASSERT_FALSE(cut.ok());
        EXPECT_EQ(cut.error().message.toStdString(), scriptIncompleteMessage().toStdString());
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_FALSE(QFile::exists(ran));
    }
}

TEST(SSHLink, LocalPublicKeysKeepsSSHAndEcdsaKeysByName)
{
    PrivateHome home;
    QDir().mkpath(home.folder.file(".ssh"));
    const std::pair<const char*, const char*> files[] = {
        {"b.pub", "  ssh-ed25519 BBBB b@h\n"}, {"a.pub", "ecdsa-sha2-nistp256 AAAA a@h"},
        {"c.pub", "-----BEGIN OPENSSH PRIVATE KEY-----"}, {"d.PUB", "ssh-rsa DDDD"}, {"e.pub", "ssh-rsa \xff\xfe"},
        {"id_ed25519", "ssh-ed25519 private"}};
    for (const auto& [name, text] : files)
        test::writeAll(home.folder.file(QStringLiteral(".ssh/") + name), text);
    EXPECT_EQ(localPublicKeys(), (QStringList{"ecdsa-sha2-nistp256 AAAA a@h", "ssh-ed25519 BBBB b@h"}));
}

TEST(SSHLink, InstallKeyWithoutKeysSaysHowToMakeOne)
{
    PrivateHome home;
    const ShellResult<int> result = test::runSync(SSHLink(serverProfile("ana", "srv")).installKey());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              QStringLiteral("Aucune clé publique dans ~/.ssh sur cet ordinateur. Crée-en une avec « ssh-keygen »."));
}

TEST(SSHLink, UnsafeDestinationNeverReachesSSH)
{
    PrivateHome home;
    // A program that would leave a mark if it were started.
    const QString marker = home.folder.file("started");
    test::writeAll(home.folder.file("ssh"), ("#!/bin/sh\ntouch '" + marker + "'\n").toUtf8());
    QFile::setPermissions(home.folder.file("ssh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SSHLink::setProgramForTests(home.folder.file("ssh"));
    for (const MacProfile& profile : {serverProfile("ana", "-oProxyCommand=touch x"), serverProfile("-lroot", "srv"),
                                      serverProfile("ana", "sr v"), serverProfile("ana", "")}) {
        SSHLink link(profile);
        EXPECT_FALSE(test::runSync(link.runCommand("true", std::nullopt, 5))) << profile.host.toStdString();
        EXPECT_FALSE(test::runSync(link.fetchRemoteHome()));
        QCoro::waitFor(link.closeMaster());
    }
    SSHLink::setProgramForTests("/usr/bin/ssh");
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// ssh as it reads each list: the tab that keeps off the master uses no control socket at all
// (ssh keeps an option's first value), the others share the profile's.
TEST(SSHLink, ATabOffTheMasterUsesNoControlSocket)
{
    if (!QFileInfo(QStringLiteral("/usr/bin/ssh")).isExecutable())
        GTEST_FAIL() << "/usr/bin/ssh is missing: install the Debian package openssh-client";
    PrivateHome home;
    const SSHLink link(serverProfile("ana", "srv", 2222));
    const auto effective = [&](const QStringList& arguments) {
        QProcess ssh;
        ssh.start(QStringLiteral("/usr/bin/ssh"), QStringList{QStringLiteral("-G")} + arguments + QStringList{link.destination()});
        EXPECT_TRUE(ssh.waitForFinished(10000));
        QStringList kept;
        for (const QString& line : QString::fromUtf8(ssh.readAllStandardOutput()).split(u'\n')) {
            if (line.startsWith(QStringLiteral("controlpath ")) || line.startsWith(QStringLiteral("controlmaster "))
                || line.startsWith(QStringLiteral("port ")) || line.startsWith(QStringLiteral("serveraliveinterval ")))
                kept << line;
        }
        kept.sort();
        return kept.join(u'|').toStdString();
    };
    const QString shared = QStringLiteral("controlpath ") + link.controlPath();
    EXPECT_EQ(effective(link.interactiveArgs()),
              (QStringLiteral("controlmaster auto|") + shared + QStringLiteral("|port 2222|serveraliveinterval 15")).toStdString());
    EXPECT_EQ(effective(link.batchArgs()), effective(link.interactiveArgs()));
    // No control path line: none.
    EXPECT_EQ(effective(link.directInteractiveArgs()), "controlmaster auto|port 2222|serveraliveinterval 15");
}

// The home is taken whole, less the line break printed after it; a blank one, or one cut
// before that line break, is no home.
TEST(SSHLink, RemoteHomeIsReadWhole)
{
    const struct { const char* printed; std::optional<QString> home; } cases[] = {
        {"/home/ana\n", QStringLiteral("/home/ana")},
        {"/home/deux\nlignes\n", QStringLiteral("/home/deux\nlignes")},
        {" /home/ana \n", QStringLiteral(" /home/ana ")},
        {"/home/ana", std::nullopt},
        {"\n", std::nullopt},
        {" \t\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SSHLink::remoteHomeFrom(QString::fromUtf8(c.printed)), c.home) << c.printed;
}

TEST(ParseFolderListing, SortsVisibleFoldersCaseInsensitively)
{
    EXPECT_EQ(parseFolderListing("b/\n.git/\nA/\n\nc/  \n"), (QStringList{"A", "b", "c"}));
    EXPECT_EQ(parseFolderListing("web/\r\ndocs/\r\n"), (QStringList{"docs", "web"}));
    EXPECT_EQ(parseFolderListing(""), QStringList{});
}

// Names are taken whole: blanks at both ends, a leading "-", separators and line breaks.
TEST(ParseFolderListing, KeepsEveryCharacterOfAName)
{
    const struct { const char* listing; QStringList names; } cases[] = {
        {" both /\n", {" both "}},
        {"\tx/\n", {"\tx"}},
        {"-x foo/\n", {"-x foo"}},
        {"nl\nx/\n", {"nl\nx"}},
        {"two\n\nbreaks/\n", {"two\n\nbreaks"}},
        {"a|b/\nsemi;/\n", {"a|b", "semi;"}},
        {"cr\r/\r\n", {"cr\r"}},
        {"cut", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseFolderListing(QString::fromUtf8(c.listing)), c.names) << c.listing;
}

} // namespace
} // namespace halvoren
