#pragma once
// Which database the server keeps its forums in, as given by --database:
//   sqlite:PATH                                  a file on this machine
//   postgresql://user[:password]@host[:port]/name   a PostgreSQL database
// A password belongs in a file of its own (--database-password-file): on the
// command line every user of the machine can read it.

#include <QString>
#include <optional>

class QSqlDatabase;

struct DatabaseUrl
{
    enum class Engine { SQLite, PostgreSQL };

    Engine engine = Engine::SQLite;
    QString path; // SQLite
    QString host; // PostgreSQL, below
    int port = 5432;
    QString user;
    QString password;
    QString name;
    // How long a statement may wait for a lock or run (0: the engine's
    // default); tests shorten it.
    int waitMs = 0;

    static DatabaseUrl sqliteFile(const QString &path);
    static std::optional<DatabaseUrl> parse(const QString &text, QString *error);

    // The password a file holds: its one line, without the line end. A file
    // that other users may read is refused, as is an empty or longer one.
    static std::optional<QString> readPasswordFile(const QString &path, QString *error);

    // For logs: the password left out.
    QString display() const;

    // Adds and opens a Qt connection of that name, with the engine's session
    // settings; on failure the connection is removed again. SQLite:
    // ExistingOnly never makes a file (a removed database stays missing).
    enum class Opening { CreateFile, ExistingOnly };
    bool open(const QString &connectionName, QString *error,
              Opening opening = Opening::CreateFile) const;
};
