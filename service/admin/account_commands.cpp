/*
 * Carries out the account subcommands on the catalogue database. RunAccount checks the words and
 * options first, then opens the store and does the one action asked for, so a usage error is
 * reported before the database is touched. The user code and the name come in as UTF-8, are
 * checked and turned into GBK, go to the store in that form and are turned back for printing. Set,
 * bar and unbar each fill an AccountChange and share RunAccountChange, while add, unlock, delete
 * and list talk to the store themselves.
 */
#include "admin/account_commands.h"

#include <string>

#include "admin/account_fields.h"
#include "http/request_handler.h"
#include "store/password_hash.h"
#include "store/timestamp.h"
#include "text/codepage.h"

namespace verode::service {

const std::string_view kAccountHelp =
    R"(Usage: verode-service account add CODE --valid-until DATE --allowance N
                              [--name NAME] [--hash-cost N]
       verode-service account set CODE [--name NAME] [--valid-until DATE]
                              [--allowance N] [--add-allowance N]
                              [--password] [--hash-cost N]
       verode-service account bar CODE
       verode-service account unbar CODE
       verode-service account unlock CODE
       verode-service account delete CODE
       verode-service account list
(each also takes --db FILE)

CODE     the user code, 1-16 characters, no blanks
DATE     the last day the account may be used, yyyy-mm-dd
N        the number of answers with records the account may still get
NAME     shown by the tool after login, at most 40 characters, no "|"

The password (1-16 characters) of add, and of set with --password, is read
from $VERODE_SERVICE_PASSWORD when set, otherwise asked for on the terminal
without echo (or read as one line of standard input). It is kept only as a
salted yescrypt hash. After 20 wrong passwords within 10 minutes the account
is locked for the rest of those minutes ("locked" in the list) to clients at
addresses it is not used from; its clients with the right password at
addresses it was used from lately go on. Unlock, or a new password, lifts the
lock. (A client address locked by 10 wrong codes or passwords opens again
when its 10 minutes are over.)
  --add-allowance N   add N (may be negative) to what is left, safely while
                      the service is serving
  --hash-cost N       yescrypt cost, 1-11 (default 5)
)";

namespace {

// Several states can hold at once and are joined in a fixed order: a barred account past its date
// gives "barred, expired". "active" stands only for an account with none of them.
std::string AccountState(const Account& account, std::string_view today, bool locked) {
    std::string state;
    const auto add = [&state](std::string_view word) {
        state += state.empty() ? "" : ", ";
        state += word;
    };
    if (account.barred) {
        add("barred");
    }
    // Compares text, which orders dates rightly because yyyy-mm-dd puts the year first with fixed
    // widths. The last day still counts as valid: "2027-06-15" is not less than the same today,
    // but is less than "2027-06-16".
    if (account.validUntil < today) {
        add("expired");
    }
    if (locked) {
        add("locked");
    }
    return state.empty() ? "active" : state;
}

// Whether wrong passwords lock the account now, by the service's limits.
bool LockedByWrongPasswords(CatalogueStore& store, const Command& c, const std::string& code) {
    // The limit comes from a default-constructed HandlerOptions, so the answer matches a running
    // service only as long as that one keeps the default accountFailures.
    return store.LoginLocked(LoginSubject::Account, code, EpochSecondsOf(c.env.clock()),
                             HandlerOptions{}.accountFailures);
}

int RunAccountList(Command& c) {
    auto store = OpenExisting(c.DatabaseFile());
    const std::string today = c.Today();
    c.env.out << "code\tname\tvalid until\tallowance\tstate\n";
    for (const Account& account : store->ListAccounts()) {
        const bool locked = LockedByWrongPasswords(*store, c, account.code);
        c.env.out << text::GbkToUtf8(account.code) << "\t" << text::GbkToUtf8(account.name) << "\t"
                  << account.validUntil << "\t" << account.allowance << "\t"
                  << AccountState(account, today, locked) << "\n";
    }
    return kDone;
}

// `code` is in GBK here, unlike the positional argument RunAccount prints, so messages convert it
// back. The store's result decides the exit code, and success is printed only once the update went
// through.
int RunAccountChange(Command& c, std::string_view action, const std::string& code,
                     AccountChange change) {
    auto store = OpenExisting(c.DatabaseFile());
    switch (store->UpdateAccount(code, change)) {
        case AccountUpdate::Updated:
            // Guesses at the old password say nothing about the new one, and
            // the library should not wait out a lock someone else set off.
            if (change.passwordHash) {
                store->ForgetLoginFailures(LoginSubject::Account, code);
            }
            c.env.out << "account " << text::GbkToUtf8(code) << " " << action << "\n";
            return kDone;
        case AccountUpdate::NoSuchAccount:
            return c.Fail("no account " + text::GbkToUtf8(code));
        case AccountUpdate::AllowanceOutOfRange:
            return c.Fail("the allowance would leave the range 0 to 2147483647");
    }
    // Each case above returns; this serves a value outside the three enumerators.
    return kFailed;
}

}  // namespace

int RunAccount(Command& c) {
    const auto& positional = c.args.positional;
    const std::string action = positional.empty() ? std::string() : positional[0];
    // "list" with a further word is not taken here and falls through to the usage error below.
    if (action == "list" && positional.size() == 1) {
        return RunAccountList(c);
    }
    if (positional.size() != 2 || (action != "add" && action != "set" && action != "bar" &&
                                   action != "unbar" && action != "unlock" && action != "delete")) {
        return c.Usage("give add, set, bar, unbar, unlock or delete with one CODE, or list",
                       kAccountHelp);
    }
    // From here on the store is asked with code.gbk, while messages show positional[1] as it was
    // typed.
    const FieldCheck code = CheckAccountCode(positional[1]);
    if (!code) {
        return c.Usage(code.error, kAccountHelp);
    }
    if (action == "delete") {
        if (!OpenExisting(c.DatabaseFile())->DeleteAccount(code.gbk)) {
            return c.Fail("no account " + positional[1]);
        }
        c.env.out << "deleted " << positional[1] << "\n";
        return kDone;
    }
    if (action == "unlock") {
        // Wrong passwords from anywhere lock an account, so anyone who knows
        // a library's code can lock it; the administrator can lift the lock.
        auto store = OpenExisting(c.DatabaseFile());
        // Without this lookup a mistyped code would be reported as an account that was not locked.
        if (!store->FindAccount(code.gbk)) {
            return c.Fail("no account " + positional[1]);
        }
        // Has to be read before the failures are forgotten, as afterwards the message could no
        // longer tell whether there was a lock to lift.
        const bool locked = LockedByWrongPasswords(*store, c, code.gbk);
        store->ForgetLoginFailures(LoginSubject::Account, code.gbk);
        c.env.out << "account " << positional[1]
                  << (locked ? " unlocked\n"
                             : " was not locked (a client address locked by wrong codes or "
                               "passwords opens again by itself)\n");
        return kDone;
    }
    if (action == "bar" || action == "unbar") {
        AccountChange change;
        change.barred = action == "bar";
        return RunAccountChange(c, action == "bar" ? "barred" : "unbarred", code.gbk, change);
    }

    AccountChange change;
    if (const std::string* name = c.args.Value("name")) {
        const FieldCheck checked = CheckAccountName(*name);
        if (!checked) {
            return c.Usage(checked.error, kAccountHelp);
        }
        // An empty name passes CheckAccountName and still counts as a value, so it is a change to
        // a blank name and not the same as leaving --name out.
        change.name = checked.gbk;
    }
    if (const std::string* date = c.args.Value("valid-until")) {
        if (!IsCalendarDate(*date)) {
            return c.Usage("--valid-until must be a date yyyy-mm-dd", kAccountHelp);
        }
        change.validUntil = *date;
    }
    // Has tells an option left out, which leaves the field without a value, from one whose number
    // does not parse or is out of range, which is an error.
    if (c.args.Has("allowance")) {
        change.allowance = ParseWhole(c.args.Value("allowance"), 0, kMaxAllowance);
        if (!change.allowance) {
            return c.Usage("--allowance must be 0 to 2147483647", kAccountHelp);
        }
    }
    if (c.args.Has("add-allowance")) {
        // Only the step itself is checked here. Whether the sum stays in range depends on what the
        // account has left, so the store decides that and RunAccountChange reports
        // AllowanceOutOfRange.
        change.addAllowance =
            ParseWhole(c.args.Value("add-allowance"), -kMaxAllowance, kMaxAllowance);
        if (!change.addAllowance) {
            return c.Usage("--add-allowance must be -2147483647 to 2147483647", kAccountHelp);
        }
    }
    // Checked even when no password is to be hashed, so a bad --hash-cost also stops a set that
    // only changes the name.
    const auto cost = c.HashCost();
    if (!cost) {
        return c.Usage("--hash-cost must be 1 to 11", kAccountHelp);
    }

    if (action == "add") {
        // add takes a password in any case, so --password is refused along with --add-allowance,
        // which needs an existing allowance to add to.
        if (!change.validUntil || !change.allowance || change.addAllowance ||
            c.args.Has("password")) {
            return c.Usage("add needs --valid-until and --allowance (and no --add-allowance)",
                           kAccountHelp);
        }
        auto store = OpenExisting(c.DatabaseFile());
        // Looked up before the password is asked for, so that nobody types one for a code already
        // taken.
        if (store->FindAccount(code.gbk)) {
            return c.Fail("account " + positional[1] + " exists already");
        }
        const auto password = c.NewPassword();
        if (!password) {
            return kFailed;
        }
        const auto hash = HashPassword(*password, *cost);
        if (!hash) {
            return c.Fail("cannot hash the password");
        }
        Account account;
        account.code = code.gbk;
        account.passwordHash = *hash;
        account.name = change.name.value_or("");
        account.validUntil = *change.validUntil;
        account.allowance = *change.allowance;
        account.createdAt = c.Now();
        // The code may have been added by someone else while the password was being typed and
        // hashed, so AddAccount's own answer counts as well as the earlier lookup.
        if (!store->AddAccount(account)) {
            return c.Fail("account " + positional[1] + " exists already");
        }
        c.env.out << "account " << positional[1] << " added\n";
        return kDone;
    }

    // Only set reaches this point. The password is asked for after the other options have passed
    // their checks, so a mistake in those costs no typing.
    if (c.args.Has("password")) {
        const auto password = c.NewPassword();
        if (!password) {
            return kFailed;
        }
        change.passwordHash = HashPassword(*password, *cost);
        // Stops here because an empty passwordHash further on would mean that no new password was
        // asked for.
        if (!change.passwordHash) {
            return c.Fail("cannot hash the password");
        }
    }
    // Tests whether a value is present, not what it is: --allowance 0 is a change, while
    // --hash-cost alone is not.
    if (!change.name && !change.validUntil && !change.allowance && !change.addAllowance &&
        !change.passwordHash) {
        return c.Usage("set needs something to change", kAccountHelp);
    }
    return RunAccountChange(c, "changed", code.gbk, change);
}

}  // namespace verode::service
