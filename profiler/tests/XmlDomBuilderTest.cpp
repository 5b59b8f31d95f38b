/*
 * Exercises an XML tree builder from both ends: oversized or damaged input must be refused without
 * much memory use and without losing the tree already loaded, and accepted trees must read back
 * and save exactly. Helpers make the input bytes and files and read the process's memory figures
 * from /proc, which ties the memory test that uses them to Linux. Order matters for the first
 * test, since it compares peak figures that can only rise; the second restarts the peak itself and
 * can run later. Files go below testsupport::homeFolder().
 */
#include "ProfileStore/CXMLDomBuilder.h"

#include "TestHome.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Opens the builder's root for building, as its subclasses do.
class TestBuilder : public CXMLDomBuilder
{
public:
    using CXMLDomBuilder::CreateRoot;
    using CXMLDomBuilder::GetRoot;
};

// The QFile closes on return, which flushes it, so the caller gets a path to the complete
// contents. The check is EXPECT because ASSERT can't be used in a function that returns a value.
QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = testsupport::homeFolder() + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// A file that can't be opened gives the same empty array as an empty file, so a caller that must
// tell them apart needs another check.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool loadBytes(CXMLDomBuilder& builder, const QByteArray& bytes)
{
    return builder.LoadFromBuffer(bytes.constData(), std::uint32_t(bytes.size()));
}

// One entity of 4,000 characters used 75,000 times: 300 KB of file that
// would expand to 300 million characters.
QByteArray manyReferencesToOneEntity()
{
    return "<!DOCTYPE profiles [<!ENTITY a \"" + QByteArray(4000, 'a') + "\">]><profiles><profile name=\"x\">"
        + QByteArray("&a;").repeated(75'000) + "</profile></profiles>";
}

// An element with `count` attributes.
QByteArray attributes(qint64 count)
{
    // The counter makes each name unique, so the number of attributes is the one thing that
    // varies; repeated names would be an error of their own. A count of 2 gives <profiles a0=""
    // a1=""/>.
    QByteArray element = "<profiles";
    for (qint64 n = 0; n < count; ++n)
        element += " a" + QByteArray::number(n) + "=\"\"";
    return element + "/>";
}

// A field of /proc/self/status, in kilobytes.
qint64 statusKilobytes(const QByteArray& field)
{
    // A line such as "VmRSS:   1234 kB" loses its name and colon, is trimmed, and its first word
    // gives 1234. Matching the colon as well keeps a field from matching a longer name that starts
    // the same way.
    for (const QByteArray& line : readFile("/proc/self/status").split('\n'))
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    // Also the result when the file can't be read; the memory test therefore checks that its
    // starting figure is above zero.
    return -1;
}

} // namespace

// First, so that no case before it has raised the peak it measures.
TEST(XmlDomBuilder, EntityBombIsRefusedWithoutGrowingTheProcess)
{
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    TestBuilder builder;
    EXPECT_FALSE(loadBytes(builder, manyReferencesToOneEntity()));
    // ru_maxrss is a peak in kilobytes on Linux, so the limit below is 64 MB. Memory that was
    // taken and freed again during the load still counts. The 600 MB come from 300 million
    // characters at two bytes each in a QString.
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // Expanded, the text alone would take 600 MB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
}

TEST(XmlDomBuilder, SixtyMegabytesOfEmptyElementsAreRefusedWithinBoundedMemory)
{
    const QString path = testsupport::homeFolder() + "/elements.xml";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<profiles>");
        // One chunk is 4 * 16384 bytes, or 64 KB, so the loop writes it 960 times and the file
        // ends up with about 15.7 million elements.
        const QByteArray elements = QByteArray("<a/>").repeated(16 * 1024);
        while (file.size() < 60 * 1024 * 1024)
            file.write(elements);
        file.write("</profiles>");
    }
    {
        // Restarts the peak the kernel records for the process.
        QFile peak("/proc/self/clear_refs");
        ASSERT_TRUE(peak.open(QIODevice::WriteOnly));
        ASSERT_EQ(peak.write("5"), 1);
    }
    // Read after the block above has ended: QFile keeps the 5 in its buffer until it closes, and
    // only then does the kernel restart the peak.
    const qint64 before = statusKilobytes("VmRSS");
    ASSERT_GT(before, 0);
    TestBuilder builder;
    EXPECT_FALSE(builder.LoadFromFile(path));
    // The file's bytes and no tree: fifteen million elements would take
    // gigabytes.
    EXPECT_LT(statusKilobytes("VmHWM") - before, 128 * 1024) << "kilobytes";
    QFile::remove(path);
}

TEST(XmlDomBuilder, AnElementMayHaveAsManyAttributesAsTheCapAllows)
{
    TestBuilder builder;
    // Exactly the cap must load. The table of failed loads holds the case with one more, so the
    // two tests together fix both sides of the limit.
    ASSERT_TRUE(loadBytes(builder, attributes(CXMLDomBuilder::kMaximumAttributes)));
    EXPECT_EQ(builder.GetRoot()->attributes().size(), CXMLDomBuilder::kMaximumAttributes);
}

TEST(XmlDomBuilder, EmptyRootLoadsWithEmptyCollections)
{
    TestBuilder builder;
    EXPECT_FALSE(builder.IsInitialized());
    ASSERT_TRUE(builder.LoadFromFile(writeFile("empty.xml", "<?xml version=\"1.0\"?><profiles/>")));
    EXPECT_TRUE(builder.IsInitialized());
    EXPECT_TRUE(builder.get_collection(builder.GetRoot(), "profile").isEmpty());
    EXPECT_EQ(builder.get_node_name(builder.GetRoot()).c_str(), "profiles");
}

TEST(XmlDomBuilder, FailedLoadsKeepThePreviousRoot)
{
    // Each case has a label that a failing check prints and bytes that must be refused. "Too many
    // elements" puts kMaximumElements children inside a root, one element over the constant. "Too
    // much text" splits its load between an attribute and element text, 8 MiB and 8 MiB plus one
    // byte.
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"syntax error", "<profiles><profile></profiles>"},
        {"no root", "<?xml version=\"1.0\"?>"},
        {"empty", ""},
        {"not xml", "\x00\x01\x02garbage"},
        {"second root", "<a/><b/>"},
        // Entity expansion beyond the parser's cap is refused, not expanded.
        {"entity bomb",
         "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]><r>&e;&e;&e;</r>"},
        {"nested too deep", QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000)},
        {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"},
        {"many references to one entity", manyReferencesToOneEntity()},
        {"a DTD with an internal subset", "<!DOCTYPE profiles [<!ELEMENT profiles ANY>]><profiles/>"},
        {"too much text", "<profiles a=\"" + QByteArray(8 * 1024 * 1024, 'a') + "\">"
                              + QByteArray(8 * 1024 * 1024 + 1, 'b') + "</profiles>"},
        {"too many elements", "<profiles>" + QByteArray("<a/>").repeated(CXMLDomBuilder::kMaximumElements) + "</profiles>"},
        {"too many attributes", attributes(CXMLDomBuilder::kMaximumAttributes + 1)},
        // Checking these for duplicates would take the parser minutes.
        {"200,000 attributes", attributes(200'000)},
    };
    for (const auto& c : cases) {
        // A new builder with a known root for each case, so the check at the end of a round can't
        // be upset by an earlier round.
        TestBuilder builder;
        ASSERT_TRUE(loadBytes(builder, "<kept/>"));
        // Empty bytes are tried through a file only. The others go through both the buffer and the
        // file, which must refuse the same input.
        if (c.bytes.isEmpty()) {
            EXPECT_FALSE(builder.LoadFromFile(writeFile("empty-file.xml", c.bytes))) << c.what;
        } else {
            EXPECT_FALSE(loadBytes(builder, c.bytes)) << c.what;
            EXPECT_FALSE(builder.LoadFromFile(writeFile("bad.xml", c.bytes))) << c.what;
        }
        // A load may replace the tree only once it has fully succeeded, so callers can go on using
        // the old root after a failure.
        EXPECT_EQ(builder.GetRoot()->name(), "kept") << c.what;
    }
    TestBuilder builder;
    ASSERT_TRUE(loadBytes(builder, "<kept/>"));
    EXPECT_FALSE(builder.LoadFromFile(testsupport::homeFolder() + "/no-such-file.xml"));
    // A folder in place of a file must fail like a missing file.
    EXPECT_FALSE(builder.LoadFromFile(testsupport::homeFolder()));
    EXPECT_EQ(builder.GetRoot()->name(), "kept");
}

TEST(XmlDomBuilder, PlainDoctypeIsAccepted)
{
    TestBuilder builder;
    // The brackets in profiles[1].dtd are inside the quoted system identifier and don't open an
    // internal subset. A check that merely searched the DOCTYPE for a bracket would wrongly refuse
    // this document.
    ASSERT_TRUE(loadBytes(builder, "<?xml version=\"1.0\"?><!DOCTYPE profiles SYSTEM \"profiles[1].dtd\"><profiles/>"));
    EXPECT_EQ(builder.GetRoot()->name(), "profiles");
}

TEST(XmlDomBuilder, ReadsNodesAttributesAndTexts)
{
    TestBuilder builder;
    // The attributes a and A are different names, because XML is case-sensitive; neither may
    // replace the other.
    ASSERT_TRUE(loadBytes(builder, "<r a=\"1\" A=\"2\"><x>one</x><y/><x>two<z>three</z></x><w><z>deep</z></w>"
                                   "<c><![CDATA[<raw>]]></c></r>"));
    const CXMLNode* root = builder.GetRoot();
    const auto xs = builder.get_collection(root, "x");
    ASSERT_EQ(xs.size(), 2);
    // This x has text of its own, so the text of its z child is joined to it: two and three. The w
    // below holds only an element, so get_node_text gives nothing for it, while get_node_value
    // still reaches deep.
    EXPECT_EQ(builder.get_node_text(xs[1]).c_str(), "twothree");
    EXPECT_EQ(builder.get_node_text(root->firstChildElement("w")).c_str(), "");
    EXPECT_EQ(builder.get_node_value(root->firstChildElement("w")).c_str(), "deep");
    EXPECT_EQ(builder.get_node_text(root->firstChildElement("c")).c_str(), "<raw>");
    // Two children are named x; the first one supplies the text.
    EXPECT_EQ(builder.get_child_text(root, "x").c_str(), "one");
    EXPECT_EQ(builder.get_child_text(root, "missing").c_str(), "");
    EXPECT_EQ(builder.get_attribute(root, "a", false).c_str(), "1");
    EXPECT_EQ(builder.get_attribute(root, "A", false).c_str(), "2");
    // A missing attribute comes back as a wrapped empty string, so absent and empty look alike to
    // a caller that only tests is_empty().
    const IQVD_String absent = builder.get_attribute(root, "b", false);
    EXPECT_TRUE(absent.wrapsString());
    EXPECT_TRUE(absent.is_empty());
    EXPECT_EQ(builder.get_parent_node(xs[0]), root);
    EXPECT_TRUE(builder.get_collection(nullptr, "x").isEmpty());
}

// Indentation between elements makes no text; blank text that is all an
// element holds stays.
TEST(XmlDomBuilder, BlankTextCountsOnlyAsAnElementsWholeContent)
{
    TestBuilder builder;
    ASSERT_TRUE(loadBytes(builder, "<r>\n  <a>   </a>\n  <b>\n    <c>x</c>\n  </b>\n  <d> x </d>\n"
                                   "  <e>&amp; &amp;</e><f><![CDATA[ ]]></f>\n</r>"));
    const CXMLNode* root = builder.GetRoot();
    // These are a, b, d, e and f; the line breaks and indentation between them leave no nodes.
    EXPECT_EQ(root->children().size(), 5u) << "elements only";
    EXPECT_EQ(builder.get_child_text(root, "a").c_str(), "   ");
    EXPECT_EQ(builder.get_node_text(root->firstChildElement("b")).c_str(), "");
    EXPECT_EQ(builder.get_node_value(root->firstChildElement("b")).c_str(), "x");
    EXPECT_EQ(builder.get_child_text(root, "d").c_str(), " x ");
    // A parser may deliver this text in pieces, with the blank between the two entities on its
    // own. Blankness must be judged on the whole text, or the result would shrink to two
    // ampersands with nothing between.
    EXPECT_EQ(builder.get_child_text(root, "e").c_str(), "& &");
    EXPECT_EQ(builder.get_child_text(root, "f").c_str(), " ");
}

TEST(XmlDomBuilder, FirstNodeCreatesOnlyWhenAsked)
{
    TestBuilder builder;
    CXMLNode* root = builder.CreateRoot("r");
    // Without the create flag the lookup must leave the tree as it was, which the empty collection
    // confirms.
    EXPECT_EQ(builder.get_first_node(root, "x", false), nullptr);
    EXPECT_TRUE(builder.get_collection(root, "x").isEmpty());
    const CXMLNode* made = builder.get_first_node(root, "x", true);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->children().empty());
    EXPECT_EQ(builder.get_collection(root, "x").size(), 1);
    // Asking again returns the node made before instead of adding a second x.
    EXPECT_EQ(builder.get_first_node(root, "x", true), made);
}

TEST(XmlDomBuilder, AttributesAddAndReplace)
{
    TestBuilder builder;
    CXMLNode* root = builder.CreateRoot("r");
    builder.set_attribute(root, "a", "1");
    builder.set_attribute(root, "b", "2");
    builder.set_attribute(root, "c", -3);
    // Replacing a value keeps the attribute's place: b stays between a and c in the saved text.
    builder.set_attribute(root, "b", "two");
    EXPECT_EQ(builder.SaveToBuffer().toStdString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"1\" b=\"two\" c=\"-3\"/>\n");
}

TEST(XmlDomBuilder, SavesCompactOrIndented)
{
    TestBuilder builder;
    CXMLNode* root = builder.CreateRoot("profiles");
    CXMLNode* profile = builder.create_element(root, "profile");
    builder.create_element(profile, "description", "d");
    // The last argument marks the element with xml:space="preserve", and its spaces are written
    // out unchanged in both layouts.
    builder.create_element(profile, "kept", "  spaced  ", true);
    EXPECT_EQ(builder.SaveToBuffer().toStdString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><profiles><profile>"
                                      "<description>d</description><kept xml:space=\"preserve\">  spaced  </kept>"
                                      "</profile></profiles>\n");
    // Indentation is two spaces a level and goes only around child elements. Elements that hold
    // text stay on one line, since a line break added inside would become part of their text.
    builder.EnablePrettyPrint(true);
    EXPECT_EQ(builder.SaveToBuffer().toStdString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<profiles>\n"
                                      "  <profile>\n"
                                      "    <description>d</description>\n"
                                      "    <kept xml:space=\"preserve\">  spaced  </kept>\n"
                                      "  </profile>\n"
                                      "</profiles>\n");
}

TEST(XmlDomBuilder, SpecialAndNonAsciiTextSurvivesSaveAndLoad)
{
    // Holds the five characters that XML escapes and UTF-8 sequences of two, three and four bytes;
    // the last needs a surrogate pair in a QString.
    const QString text = QString::fromUtf8("a < b && c > \"d\" 'e' \xC3\xA9\xE2\x82\xAC \xF0\x9F\x8E\xAE");
    TestBuilder writer;
    CXMLNode* root = writer.CreateRoot("r");
    writer.create_element(root, "t", text);
    writer.set_attribute(root, "v", text);
    const QString path = testsupport::homeFolder() + "/special.xml";
    ASSERT_EQ(writer.SaveToFile(path), 0);

    // A second builder reads the file, so nothing can come from the writer's own tree.
    TestBuilder reader;
    ASSERT_TRUE(reader.LoadFromFile(path));
    EXPECT_EQ(reader.get_child_text(reader.GetRoot(), "t").c_str(), text);
    EXPECT_EQ(reader.get_attribute(reader.GetRoot(), "v", false).c_str(), text);
}

TEST(XmlDomBuilder, SaveIntoMissingFolderFails)
{
    TestBuilder builder;
    builder.CreateRoot("r");
    EXPECT_EQ(builder.SaveToFile(testsupport::homeFolder() + "/no/such/folder/file.xml"), -1);
    // The failed save must not have created the missing folders either.
    EXPECT_FALSE(QFile::exists(testsupport::homeFolder() + "/no"));
}

TEST(XmlDomBuilder, FailedSaveLeavesTheOldFile)
{
    const QString path = testsupport::homeFolder() + "/atomic.xml";
    TestBuilder first;
    first.CreateRoot("old");
    ASSERT_EQ(first.SaveToFile(path), 0);
    const QByteArray old = readFile(path);

    // A child writes a document larger than its file-size limit: the write
    // fails halfway, as on a full disk or a crash mid-save.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, 0 when SaveToFile returned -1. It leaves by _exit
    // so that it doesn't run the test program's own cleanup a second time.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is 4096 bytes against a payload of 100,000 characters. With SIGXFSZ ignored,
        // the write past the limit returns an error instead of killing the child, and the parent's
        // limits don't change.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TestBuilder big;
        big.create_element(big.CreateRoot("new"), "payload", QString(100000, QChar('x')));
        ::_exit(big.SaveToFile(path) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case its exit status would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(path), old);
    // The pattern also matches longer names that begin with atomic.xml, so a temporary file left
    // behind under such a name would raise the count to 2.
    EXPECT_EQ(QDir(testsupport::homeFolder()).entryList({"atomic.xml*"}, QDir::Files).size(), 1);
}
