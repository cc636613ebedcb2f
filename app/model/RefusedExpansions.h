#pragma once
// Stored expansions the store refused to give back (a damaged database), by
// rule. A rule whose expansion could not be read is asked for once: every
// drawing of its cell, every listing and every search would otherwise ask
// the store again, and on a damaged base of many rules that held the main
// thread for half a second at a time. What is remembered holds until the
// database is restored or the sets are read again: the records then come
// from the file anew.
//
// May be asked on any thread (listings and the preload read beside the
// main thread).
#include <QString>

#include <cstdint>

namespace RefusedExpansions {

// The moment of a question to the store: a refusal answered to a question
// asked before the last forgetAll is not remembered (it came from the file
// that was replaced).
std::uint64_t generation();
// The store refused the rule's expansion stored under `sha`, asked at
// `askedAt` (generation()).
void remember(const QString& ruleUuid, const QString& sha, std::uint64_t askedAt);
// Whether the rule's expansion stored under `sha` is known as refused. A
// rule that names another digest since is asked again.
bool isRefused(const QString& ruleUuid, const QString& sha);
// How many rules are known with a refused expansion.
qsizetype count();
// A restore or a reading of the sets again: every record may read now.
void forgetAll();

}  // namespace RefusedExpansions
