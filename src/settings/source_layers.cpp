/*
 * Collects what the layers say about sources and turns it into the final ordered list. While the
 * layers are read, sections and their keys build up in m_defined, the latest order replaces
 * m_order, and command-line targets are added to m_flagged. Finish must run after the last layer:
 * it fills in passwords from the environment, requires each target to have a url, and hands over
 * to PutInOrder. Checks that depend on other layers wait until then, so a section may be
 * completed, or an order's names defined, by a later file. Each refusal sets loaded.error and
 * returns false.
 */
#include "settings/source_layers.h"

#include <algorithm>

#include "settings/source_keys.h"
#include "settings/target_url.h"
#include "text/byte_string.h"
#include "text/control_bytes.h"

namespace verode {

namespace {

constexpr std::string_view kOriginSeparator = "，";

// The value of a key as a message may quote it: never a password, nor the
// user and password an address was written with.
std::string Quoted(std::string_view value, bool secret) {
    // The message then names the key and the reason but quotes nothing.
    if (secret) {
        return "";
    }
    const std::size_t scheme = value.find("://");
    const std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t at = value.substr(0, value.find('/', hostStart)).find('@', hostStart);
    if (scheme != std::string_view::npos && at != std::string_view::npos) {
        return "“" + text::ShowControlBytes(value.substr(0, hostStart)) + "******" +
               text::ShowControlBytes(value.substr(at)) + "”";
    }
    return "“" + text::ShowControlBytes(value) + "”";
}

// The names of `sources`, blanks around each dropped; empty text asks no
// source at all. Repeats and empty names are refused at once; whether each
// name exists is known only after the last layer.
std::optional<std::string> ReadSourceNames(std::string_view value,
                                           std::vector<std::string>& names) {
    // Leaves names empty and reports no error, which is how a user switches off every source that
    // would come from the order.
    if (text::trimView(value).empty()) {
        return std::nullopt;
    }
    while (true) {
        const std::size_t comma = value.find(',');
        // Each piece is trimmed before it is tested, so "a, ,b" and "a," are refused for an empty
        // name and "a, a" for a repeat.
        const std::string name(text::trimView(value.substr(0, comma)));
        if (name.empty()) {
            return "来源名以逗号分隔，不能为空";
        }
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            return "来源“" + text::ShowControlBytes(name) + "”重复";
        }
        names.push_back(name);
        if (comma == std::string_view::npos) {
            return std::nullopt;
        }
        value.remove_prefix(comma + 1);
    }
}

}  // namespace

// The prefix with its blank keeps a source's origin apart from the origin of a setting that has
// the same name.
std::string SourceOriginKey(std::string_view name) {
    return "source " + std::string(name);
}

// A section that appears again, in the same file or a later one, adds its place to the existing
// source, and its keys then override the earlier ones one by one.
void SourceLayers::AddSection(std::string_view name, std::string place) {
    Defined(name).places.push_back(std::move(place));
}

bool SourceLayers::StoreKey(const ConfigEntry& entry, const std::string& place,
                            bool commandLineFile, LoadedSettings& loaded) {
    DefinedSource& source = Defined(entry.source);
    const SourceKey* key = FindSourceKey(entry.key);
    const std::string where = place + "：[source " + entry.source + "] ";
    if (key == nullptr) {
        loaded.error = where + "未知的设置项“" + text::ShowControlBytes(entry.key) + "”";
        return false;
    }
    // Without this test a url or a user could be stored for the OPAC, whose address comes from
    // opac_host instead.
    if (entry.source == kOpacSourceName && !key->forOpac) {
        loaded.error = where + std::string(key->name) +
                       "：网页 OPAC 的地址由 opac_host 设定，此节只可设 min_interval_ms、"
                       "max_per_minute";
        return false;
    }
    if (const std::optional<std::string> refused = key->store(entry.value, source.settings)) {
        loaded.error = where + std::string(key->name) + " 的值" + Quoted(entry.value, key->secret) +
                       "不可用：" + *refused;
        return false;
    }
    // Remembers which kind of layer wrote the password last. Finish reads it so that a password
    // from the command-line file is not replaced by the environment's.
    if (key->secret) {
        source.passwordFromCommandLineFile = commandLineFile;
    }
    return true;
}

bool SourceLayers::StoreOrder(std::string_view value, std::string origin, LoadedSettings& loaded) {
    std::vector<std::string> names;
    if (const std::optional<std::string> refused = ReadSourceNames(value, names)) {
        loaded.error =
            origin + "：sources 的值“" + text::ShowControlBytes(value) + "”不可用：" + *refused;
        return false;
    }
    // A later layer replaces the whole order; nothing is merged. The text is kept as written,
    // since PutInOrder needs it both to read the names again and to quote it in a message.
    m_order = SettingValue{std::string(kSourcesKey), std::string(value), std::move(origin)};
    return true;
}

bool SourceLayers::StoreFlag(const SettingValue& flag, LoadedSettings& loaded) {
    std::optional<std::string> refused = CheckTargetUrl(flag.value);
    // Addresses are compared as text, so only an identical spelling counts as a repeat. The
    // address becomes the source's name, which has to be unique.
    const bool repeated =
        std::any_of(m_flagged.begin(), m_flagged.end(),
                    [&flag](const SettingValue& earlier) { return earlier.value == flag.value; });
    if (!refused && repeated) {
        refused = "同一地址给了两次";
    }
    if (refused) {
        loaded.error = flag.origin + "：" + Quoted(flag.value, false) + "不可用：" + *refused;
        return false;
    }
    m_flagged.push_back(flag);
    return true;
}

// The environment is asked only for targets that have a section, because the variable's name is
// made from the section's name. The OPAC takes no password and is passed over.
bool SourceLayers::Finish(const EnvironmentLookup& environment, LoadedSettings& loaded) {
    for (DefinedSource& source : m_defined) {
        const std::string& name = source.settings.name;
        // The lookup may be an empty function, and calling that would throw, so it is tested
        // before use.
        if (name != kOpacSourceName && environment && !source.passwordFromCommandLineFile) {
            const std::string variable = SourcePasswordVariable(name);
            if (const std::optional<std::string> password = environment(variable)) {
                // The table in source_keys.cpp has a "password" entry, so this lookup does not
                // return null; renaming that key would break this line.
                if (const std::optional<std::string> refused =
                        FindSourceKey("password")->store(*password, source.settings)) {
                    loaded.error = "环境变量 " + variable + "：[source " + name +
                                   "] password 的值不可用：" + *refused;
                    return false;
                }
                source.places.push_back("环境变量 " + variable);
            }
        }
        // Tested only now because the url may come from another file than the one that opened the
        // section. It applies even to a section that the order leaves out.
        if (name != kOpacSourceName && source.settings.url.empty()) {
            // front() needs at least one place, which holds because ReadFile calls AddSection for
            // a file's sections before storing their keys.
            loaded.error = source.places.front() + "：[source " + name +
                           "] 缺少 url，例如 url = z3950://z3950.example.org:210/数据库";
            return false;
        }
        std::string origin;
        for (const std::string& place : source.places) {
            origin += (origin.empty() ? "" : std::string(kOriginSeparator)) + place;
        }
        loaded.origins.insert_or_assign(SourceOriginKey(name), std::move(origin));
    }
    return PutInOrder(loaded);
}

// Finds the source or appends a new one with the defaults for its name. m_defined thus keeps the
// order of first mention, which becomes the order of asking when `sources` is not set.
SourceLayers::DefinedSource& SourceLayers::Defined(std::string_view name) {
    const auto found =
        std::find_if(m_defined.begin(), m_defined.end(),
                     [name](const DefinedSource& s) { return s.settings.name == name; });
    if (found != m_defined.end()) {
        return *found;
    }
    return m_defined.emplace_back(DefinedSource{NewSource(name), {}, false});
}

// Unlike Defined it adds nothing, so PutInOrder can ask whether a section was written at all.
const SourceLayers::DefinedSource* SourceLayers::Find(std::string_view name) const {
    const auto found =
        std::find_if(m_defined.begin(), m_defined.end(),
                     [name](const DefinedSource& s) { return s.settings.name == name; });
    return found == m_defined.end() ? nullptr : &*found;
}

// Without `sources`: every section's target in order, the --source targets,
// then the OPAC scrape, so that with nothing configured the OPAC is asked
// alone as it always was.
bool SourceLayers::PutInOrder(LoadedSettings& loaded) const {
    if (m_defined.empty() && !m_order && m_flagged.empty()) {
        // Nothing said of sources: the caller's own list stands.
        for (const SourceSettings& source : loaded.settings.sources) {
            loaded.origins.insert_or_assign(SourceOriginKey(source.name),
                                            std::string(kBuiltInOrigin));
        }
        return true;
    }
    std::vector<std::string> names;
    if (m_order) {
        // The result can be ignored: StoreOrder accepted this same text before keeping it.
        ReadSourceNames(m_order->value, names);
        for (const std::string& name : names) {
            // The OPAC may be named without a section. Find sees sections only, so an address
            // given with --source does not count as a defined name here.
            if (name != kOpacSourceName && Find(name) == nullptr) {
                loaded.error = m_order->origin + "：sources 的值“" +
                               text::ShowControlBytes(m_order->value) + "”不可用：没有名为“" +
                               text::ShowControlBytes(name) + "”的来源，须先写 [source " +
                               text::ShowControlBytes(name) + "] 一节";
                return false;
            }
        }
        loaded.origins.insert_or_assign(std::string(kSourcesKey), m_order->origin);
    } else {
        // The OPAC's section sets its pacing, not its position. Sections opac, a and b, in that
        // order, give the names a, b, opac.
        for (const DefinedSource& source : m_defined) {
            if (source.settings.name != kOpacSourceName) {
                names.push_back(source.settings.name);
            }
        }
        names.emplace_back(kOpacSourceName);
        if (!m_flagged.empty()) {
            // The order shown is then the one the command line made.
            loaded.origins.insert_or_assign(std::string(kSourcesKey), m_flagged.front().origin);
        }
    }

    std::vector<SourceSettings> ordered;
    // The targets named on the command line come before the OPAC, or last
    // when `sources` leaves the OPAC out.
    const auto addFlagged = [this, &ordered, &loaded] {
        // The address serves as name and url alike, and all other fields keep the defaults of
        // NewSource.
        for (const SettingValue& flag : m_flagged) {
            SourceSettings target = NewSource(flag.value);
            target.url = flag.value;
            ordered.push_back(std::move(target));
            loaded.origins.insert_or_assign(SourceOriginKey(flag.value), flag.origin);
        }
    };
    // With one --source target u, the order "a, opac, b" becomes a, u, opac, b. "a, b" becomes a,
    // b, u, and an empty order leaves u alone.
    for (const std::string& name : names) {
        if (name == kOpacSourceName) {
            // Runs at most once, since repeated names were refused, and the call after the loop
            // covers just the case where the OPAC is absent.
            addFlagged();
        }
        const DefinedSource* defined = Find(name);
        // Only the OPAC can lack a section at this point; it then gets its built-in pacing and,
        // below, the built-in origin.
        ordered.push_back(defined != nullptr ? defined->settings : NewSource(name));
        if (defined == nullptr) {
            loaded.origins.insert_or_assign(SourceOriginKey(name), std::string(kBuiltInOrigin));
        }
    }
    if (std::find(names.begin(), names.end(), kOpacSourceName) == names.end()) {
        addFlagged();
    }
    // The list is replaced as a whole and only on success. A defined source that the order does
    // not name is left out, though its origin stays recorded.
    loaded.settings.sources = std::move(ordered);
    return true;
}

}  // namespace verode
