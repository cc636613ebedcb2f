#include "common/RuleGenerator.h"
#include "common/BenchSmoke.h"

#include <QUuid>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/Logger.h"
#include "model/RuleModelServices.h"

namespace bench_rules {

namespace {

unsigned nextRandom(unsigned& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

const QStringList units = {"kg", "cm", "mm", "km", "lb", "oz", "ml", "eur", "usd", "h"};

}  // namespace

QString randomWord(unsigned& state, int minimum, int maximum) {
    const int length = minimum + static_cast<int>(nextRandom(state) % static_cast<unsigned>(maximum - minimum + 1));
    QString word;
    for (int i = 0; i < length; ++i) {
        word.append(QChar(u'a' + static_cast<char16_t>(nextRandom(state) % 26)));
    }
    return word;
}

void installBenchServices() {
    static const bool installed = [] {
        // The word characters come from the settings store: give the run a
        // private one instead of the user's own.
        static std::string base;
        char pattern[] = "/tmp/quillmate-bench-XXXXXX";
        if (const char* folder = mkdtemp(pattern)) {
            base = folder;
            setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
            setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
            setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(base, ignored);
            });
        }
        // The index and the status updates log at debug level: keep the runs quiet.
        Logger::setLogLevel(Logger::Info);
        RuleModelServices services;
        services.hostUUID = [] { return QStringLiteral("00000000-0000-4000-8000-000000000001"); };
        services.uuidFromKey = [](const QString& key) {
            static const QUuid space = QUuid::fromString(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
            return QUuid::createUuidV5(space, key).toString(QUuid::WithoutBraces);
        };
        int ids = 0;
        services.makeUniqueSetID = [ids]() mutable { return QStringLiteral("bench-%1").arg(++ids); };
        RuleModelServices::install(std::move(services));
        return true;
    }();
    (void)installed;
}

GeneratedRules generateRules(int setCount, int rulesPerSet, int regexCount, int typedCount,
                             unsigned seed) {
    installBenchServices();
    rulesPerSet = bench_smoke::size(rulesPerSet);
    regexCount = bench_smoke::size(regexCount, regexCount > 0 ? 1 : 0);
    GeneratedRules generated;
    unsigned state = seed;
    QStringList abbreviations;
    for (int s = 0; s < setCount; ++s) {
        auto set = std::make_shared<AbbreviationSet>();
        set->setVisibleName(QStringLiteral("Set %1").arg(s + 1));
        QList<AbbreviationPtr> rules;
        for (int i = 0; i < rulesPerSet; ++i) {
            QString abbreviation = randomWord(state, 2, 7);
            const unsigned kind = nextRandom(state) % 20;
            if (kind == 0) {
                abbreviation.prepend(QLatin1Char(';'));
            } else if (kind == 1) {
                abbreviation.append(QLatin1Char('.'));
            } else if (kind == 2) {
                abbreviation += QLatin1Char(' ') + randomWord(state, 2, 4);
            }
            QString expansion;
            const int words = 3 + static_cast<int>(nextRandom(state) % 8);
            for (int w = 0; w < words; ++w) {
                expansion += randomWord(state, 2, 9) + QLatin1Char(' ');
            }
            AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(abbreviation, expansion);
            const unsigned meaning = nextRandom(state) % 10;
            rule->setCaseMeaning(meaning == 0 ? Abbreviation::CaseIgnore
                                              : meaning == 1 ? Abbreviation::CaseApply
                                                             : Abbreviation::CaseMatch);
            rule->setWholeWord(nextRandom(state) % 2 == 0);
            rules.append(rule);
            abbreviations.append(abbreviation);
        }
        // Loaded rules: their statuses are computed by the set list later.
        set->setList(rules);
        for (const AbbreviationPtr& rule : rules) {
            rule->setContainingSet(set.get());
            rule->setStatus(Abbreviation::StatusFine);
        }
        generated.literal.append(rules);
        generated.sets.push_back(set);
    }

    generated.regexSet = std::make_shared<AbbreviationSet>();
    generated.regexSet->setVisibleName(QStringLiteral("Patterns"));
    generated.regexSet->setRegExSet(true);
    QList<AbbreviationPtr> patterns;
    QStringList triggers;
    for (int i = 0; i < regexCount; ++i) {
        QString pattern;
        switch (i % 3) {
            case 0:
                pattern = QStringLiteral("(\\d+)") + units[i % units.size()] + randomWord(state, 2, 3);
                break;
            case 1:
                pattern = QStringLiteral("\\b(\\w+)\\.") + randomWord(state, 3, 5);
                break;
            default:
                pattern = QStringLiteral("(\\d+)x(\\d+)") + randomWord(state, 2, 4);
                break;
        }
        triggers.append(pattern);
        AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(pattern, QStringLiteral("$1"));
        patterns.append(rule);
    }
    generated.regexSet->setList(patterns);
    for (const AbbreviationPtr& rule : patterns) {
        rule->setContainingSet(generated.regexSet.get());
        rule->setStatus(Abbreviation::StatusFine);
    }
    generated.regex = patterns;

    for (int t = 0; t < typedCount; ++t) {
        QString text;
        while (text.size() < 64) {
            text += randomWord(state, 2, 9) + QLatin1Char(' ');
        }
        QString ending;
        switch (t % 4) {
            case 0:  // a rule's abbreviation
                ending = QLatin1Char(' ') + abbreviations[static_cast<qsizetype>(nextRandom(state)) % abbreviations.size()];
                break;
            case 1:  // an ordinary word
                ending = QLatin1Char(' ') + randomWord(state, 3, 8);
                break;
            case 2:  // a regex trigger: digits and a pattern's literal ending
                ending = QStringLiteral(" 12") + patterns[static_cast<qsizetype>(nextRandom(state)) % patterns.size()]
                                                   ->regularExpressionLiteralTail();
                break;
            default:  // a word and punctuation
                ending = QLatin1Char(' ') + randomWord(state, 2, 6) + QLatin1Char(',');
                break;
        }
        text = (text + ending).right(64);
        generated.typed.append(text);
    }
    return generated;
}

}  // namespace bench_rules
