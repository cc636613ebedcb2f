#pragma once
// Starting the application at login through an XDG autostart desktop file in
// $XDG_CONFIG_HOME/autostart. Only files this class wrote count as login
// items: they carry the key X-Quillmate-Login-Item and the program's path in
// X-Quillmate-Path. A file the user or another program put there is never
// touched, whatever its name.
#include <QString>

#include <future>
#include <optional>

class LWLoginPrefs {
  public:
    LWLoginPrefs() = delete;

    static QString autostartDirectory();

    // Adds a login item that starts the program at the path.
    static void addAppAsLoginItem(const QString& path);
    // Removes every login item of ours whose program is exactly the path.
    static void deleteAppFromLoginItem(const QString& path);
    // The program path of the first login item of ours (in file name order)
    // whose program's file name begins with the name part, ignoring case
    // (program files here are usually lower-case).
    static std::optional<QString> findAppInLoginItems(const QString& namePart);

    // Brings the login items into the wished state for the running program:
    // present once (older copies elsewhere removed) or absent. The hide
    // setting has no effect: items are always plain.
    static void updateMyselfInLoginItemsHideSettingNamePart(bool add, int hideSetting,
                                                            const QString& namePart);
    static void updateMyselfInLoginItemsHiddenNamePart(bool add, bool hidden,
                                                       const QString& namePart);
    static void updateMyselfInLoginItemsNamePart(bool add, const QString& namePart);
    // The same for a given own path (tests; the others use the running program).
    static void updateLoginItemsForPath(bool add, const QString& namePart, const QString& ownPath);

    // The start-up's login entry: on a worker thread, keeps the login item
    // of the running program in step with the setting "Start at Login"
    // (nothing when the program runs from a temporary place, which will
    // not be there at the next login). Answers the worker's end, for tests.
    static std::future<void> updateLoginEntry();

    // The Exec= value that runs the program at the path with no arguments,
    // quoted and escaped as the desktop entry format requires.
    static QString execValueForPath(const QString& path);
};
