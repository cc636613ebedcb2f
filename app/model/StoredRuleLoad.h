#pragma once
// A rule made from stored data is filled in through its setters, whose
// changes are the stored state and no user's. While a StoredRuleLoad of the
// rule lives on this thread, its setters stamp no time of change and drop no
// folded search texts (a rule being made has none): a large base makes a
// hundred thousand rules on several threads at its start, and each stamp
// reads the clock and each drop takes a lock that every thread shares. The
// maker clears the rule's save mark and sets its stored time stamps after.
class Abbreviation;

class StoredRuleLoad {
  public:
    explicit StoredRuleLoad(const Abbreviation& rule);
    ~StoredRuleLoad();
    StoredRuleLoad(const StoredRuleLoad&) = delete;
    StoredRuleLoad& operator=(const StoredRuleLoad&) = delete;

    // Whether the rule is being made from stored data on this thread.
    static bool isLoading(const Abbreviation& rule);

  private:
    const Abbreviation* previous_;
};
