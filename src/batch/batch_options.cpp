#include "batch/batch_options.h"

#include "text/byte_string.h"

namespace verode::batch {

const char* const kBatchUsage = R"(Usage: verode-batch [options] ISBN-LIST

Fetches the MARC records of the books in ISBN-LIST (a text file, one ISBN a
line) from the catalogue service, or from the national library OPAC when the
service has none, and writes next to it:
  <base>_ok.txt   the records, one ISO 2709 record a line (<base>_ok.iso with --iso)
  <base>_not.txt  the lines that were no ISBN or found no record
The log of every ISBN goes to standard output; a progress line goes to
standard error when that is a terminal. Ctrl-C stops after the current ISBN
and still closes the files and sends the usage report.

Options:
  --iso               name the records file <base>_ok.iso
  --keep-repeats      ask for every ISBN, also one already asked for in this run
  --check-digit       refuse ISBN-13s whose check digit is wrong
  --db N              record database: 1 QMLib总库, 2 国图标准, 3 CALIS标准,
                      4 CIP数据, 0 all of them (default 0)
  --user CODE         log in first; the password is read from the environment
                      variable VERODE_PASSWORD or asked for without echo
  --service HOST      catalogue service host[:port] instead of the built-in one
  --opac HOST         national library OPAC host instead of the built-in one
  --failure-pause MS  pause after a failed request (default 20000)
  --also FORMS        also write the records, from the same run, as any of
                      (comma-separated):
                        iso2709  <base>_ok.mrc, GBK records with nothing between
                        utf8     <base>_ok.utf8.mrc, UTF-8 records
                        marcxml  <base>_ok.xml, a MARCXML collection
  --list-encoding E   how ISBN-LIST is written: auto (default: UTF-16 and
                      UTF-8 by their byte-order mark or content, else GBK),
                      gbk, utf-8, utf-16
  --help              show this text

Exit status:
  0  the run completed (also when stopped, or when the service refused more)
  2  bad arguments
  3  the service could not be reached, wants a newer program, or refused the login
  4  the ISBN list is missing, or a file could not be read or written
)";

ParsedOptions ParseBatchOptions(const std::vector<std::string>& arguments) {
    BatchOptions options;
    const auto refuse = [](std::string why) { return ParsedOptions{std::nullopt, std::move(why)}; };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const auto value = [&]() -> const std::string* {
            return i + 1 < arguments.size() ? &arguments[++i] : nullptr;
        };
        if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--iso") {
            options.iso = true;
        } else if (a == "--keep-repeats") {
            options.skipRepeats = false;
        } else if (a == "--check-digit") {
            options.checkDigit = true;
        } else if (a == "--db" || a == "--user" || a == "--service" || a == "--opac" ||
                   a == "--failure-pause" || a == "--also" || a == "--list-encoding") {
            const std::string* v = value();
            if (v == nullptr) {
                return refuse(a + " needs a value");
            }
            if (a == "--db") {
                const auto n = text::parseInt(*v);
                if (!n || *n < 0 || *n > 4) {
                    return refuse("--db takes 0 to 4, not '" + *v + "'");
                }
                options.database = *n;
            } else if (a == "--failure-pause") {
                const auto n = text::parseInt(*v);
                if (!n || *n < 0) {
                    return refuse("--failure-pause takes milliseconds, not '" + *v + "'");
                }
                options.failurePauseMs = *n;
            } else if (a == "--user") {
                options.userCode = *v;
            } else if (a == "--service") {
                options.serviceHost = *v;
            } else if (a == "--also") {
                options.also = *v;
            } else if (a == "--list-encoding") {
                options.listEncoding = *v;
            } else {
                options.opacHost = *v;
            }
        } else if (a.starts_with("-") && a != "-") {
            return refuse("unknown option " + a);
        } else if (!options.isbnList.empty()) {
            return refuse("one ISBN list at a time");
        } else {
            options.isbnList = a;
        }
    }
    if (options.isbnList.empty() && !options.help) {
        return refuse("no ISBN list given");
    }
    return {options, {}};
}

}  // namespace verode::batch
