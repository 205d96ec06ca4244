/*
 * Builds shell command lines for outside programs and runs them all through RunReader, which
 * gathers output, complaints and exit status into one ReaderRun. The wrappers differ only in the
 * command, except that schema validation also drops xmllint's success line so that clean() can
 * hold.
 */
#include "record_readers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "file_bytes.h"

namespace verode::marc::testutil {

namespace fs = std::filesystem;

namespace {

// The shell takes everything between single quotes literally, so spaces and $ in a path survive;
// the path itself must contain no single quote.
std::string Quoted(const fs::path& path) {
    return std::string(1, '\'').append(path.string()).append(1, '\'');
}

// Prints "200a|700a" per record; warnings of the reader go to stderr.
constexpr const char* kPerlRecordLines = R"PERL(
  while (my $r = $f->next) {
    print STDERR join("\n", $r->warnings), "\n" if $r->warnings;
    my $t = $r->subfield("200", "a") // "";
    my $n = $r->subfield("700", "a") // "";
    # Text MARC::Record decoded (UTF-8 records) goes out as UTF-8, bytes as
    # they were read.
    my $line = "$t|$n\n";
    utf8::encode($line) if utf8::is_utf8($line);
    print $line;
  }
  print STDERR join("\n", $f->warnings), "\n" if $f->can("warnings") && $f->warnings;
)PERL";

}  // namespace

ReaderRun RunReader(const std::string& command) {
    // The process id keeps test programs running side by side from sharing this file; within one
    // program, calls must follow one another.
    const fs::path errFile =
        fs::temp_directory_path() / ("verode-reader-" + std::to_string(::getpid()) + ".err");
    // The parentheses make the redirection cover the whole command, even one made of several.
    const std::string full = "(" + command + ") 2>" + Quoted(errFile);
    ReaderRun run;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) {
        // exitCode is still -1 here, so clean() is false.
        return run;
    }
    char buffer[4096];
    // With stderr going to a file there is only one pipe to drain, so the reader cannot block on a
    // second one that nobody empties.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    // A shell ended by a signal has no exit status and gives -1; a program the shell cannot find
    // gives 127.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = test::FileBytes(errFile);
    fs::remove(errFile);
    return run;
}

ReaderRun YazDumpIso2709(const fs::path& file, const std::string& charset) {
    const std::string conversion = charset.empty() ? "" : " -f " + charset + " -t UTF-8";
    return RunReader("yaz-marcdump -i marc -o line" + conversion + " " + Quoted(file));
}

ReaderRun YazDumpMarcXml(const fs::path& file) {
    return RunReader("yaz-marcdump -i marcxml -o line " + Quoted(file));
}

ReaderRun PerlReadIso2709(const fs::path& file) {
    // The script stands in single quotes so that the shell leaves its $ alone. Neither this line
    // nor kPerlRecordLines may therefore contain a single quote, not even in a Perl comment.
    return RunReader(std::string("perl -MMARC::File::USMARC -e '") +
                     "my $f = MARC::File::USMARC->in($ARGV[0]) or die \"cannot open\";" +
                     kPerlRecordLines + "' " + Quoted(file));
}

ReaderRun PerlReadMarcXml(const fs::path& file) {
    // Perl hands the words after = to the module's import as a list split at the comma, here a
    // name and its value.
    return RunReader(std::string("perl -MMARC::File::XML=BinaryEncoding,utf8 -e '") +
                     "my $f = MARC::File::XML->in($ARGV[0]) or die \"cannot open\";" +
                     kPerlRecordLines + "' " + Quoted(file));
}

ReaderRun ValidateMarcXml(const fs::path& file) {
    const fs::path schema = fs::path(VERODE_FIXTURES_DIR) / "marcxml" / "marcxml-slim.xsd";
    ReaderRun run = RunReader("xmllint --noout --schema " + Quoted(schema) + " " + Quoted(file));
    // xmllint reports success on stderr; only that line is no complaint.
    const std::string ok = file.string() + " validates\n";
    // The whole text must match: with any further message, err keeps everything, success line
    // included. The exit code is left as it was.
    if (run.err == ok) {
        run.err.clear();
    }
    return run;
}

int CountLeaders(const std::string& lineDump) {
    int leaders = 0;
    std::istringstream lines(lineDump);
    for (std::string line; std::getline(lines, line);) {
        // Leaders are the only lines without a tag and a blank after it.
        leaders += line.size() == 24 && line[3] != ' ';
    }
    return leaders;
}

}  // namespace verode::marc::testutil
