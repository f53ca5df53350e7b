#pragma once

#include "updaterecord.h"

#include <QDateTime>
#include <QPair>
#include <QString>
#include <QVector>
#include <functional>

class QSqlDatabase;
class QSqlQuery;

// One records database through Qt SQL: a SQLite file (a path, or sqlite:PATH) or a PostgreSQL server
// (postgresql://user:password@host:port/database, ?host=FOLDER for a Unix socket). Opening brings its
// schema to this program's version. A SQLite file also holds the spool: records that wait for a server.
// Used from the thread that opened it.
class RecordStore
{
public:
    static constexpr int SchemaVersion = 2;

    // Which records select() returns: empty fields and an invalid time do not filter; limit 0: all.
    struct Filter
    {
        QString module;
        QString firmware;
        QString result;
        QString station;
        QDateTime since;
        int limit = 0;
        QString operatorName;
        QString serialNumber;
        QString fixture;
    };
    using Spooled = QPair<qint64, UpdateRecord>;

    explicit RecordStore(const QString& location);
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    static bool isServerLocation(const QString& location);
    // Why `location` is no records location: neither a SQLite file (a plain path or sqlite:PATH) nor a
    // PostgreSQL server (postgresql:); empty when it is one.
    static QString locationProblem(const QString& location);
    // The file of a SQLite location.
    static QString sqliteFile(const QString& location);
    bool isServer() const { return m_server; }
    QString location() const { return m_location; }
    // The location without its password, for messages.
    QString displayName() const;

    // Connects and migrates; false with errorString() when the database cannot hold records.
    bool open();
    bool isOpen() const { return m_open; }
    void close();

    // A record with this id that is there already is replaced: a second send is harmless.
    bool insert(const UpdateRecord& record);
    QVector<UpdateRecord> select(const Filter& filter, bool* ok = nullptr);
    enum class Table { Records, Spool };
    // Hands each record that `filter` lets through to `take` as it is read, newest first, without
    // keeping them; false (and errorString()) when they cannot be read.
    bool forEach(const Filter& filter, const std::function<void(const UpdateRecord&)>& take,
                 Table table = Table::Records);
    // The same, with only the texts of `columns` of each record: a quick pass over many.
    bool forEachText(const Filter& filter, const QStringList& columns, const std::function<void(const QStringList&)>& take,
                     Table table = Table::Records);

    bool spool(const UpdateRecord& record);
    // The oldest spooled records first, with their place in the spool.
    QVector<Spooled> spooled(int count, bool* ok = nullptr);
    bool unspool(qint64 place);

    QString errorString() const { return m_error; }
    // The last failure was a SQLite file that another program holds locked.
    bool wasBusy() const { return m_busy; }
    // The connection, for statements of a caller's own; invalid until open().
    QSqlDatabase database() const;

private:
    bool configure();
    bool migrate();
    bool execAll(const QStringList& statements);
    bool fail(const QSqlQuery& query);
    bool forEachRow(const Filter& filter, const QStringList& columns, Table table,
                    const std::function<void(const QSqlQuery&)>& take);
    bool fail(const QString& text);
    bool insertInto(const QString& table, const UpdateRecord& record);
    bool ensureSpool();

    QString m_location;
    QString m_connection;
    bool m_server = false;
    bool m_open = false;
    bool m_spoolReady = false;
    QString m_error;
    bool m_busy = false;
};
