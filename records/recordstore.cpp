#include "recordstore.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>

namespace {

constexpr const char* SqliteDriver = "QSQLITE";
constexpr const char* ServerDriver = "QPSQL";
constexpr const char* SqliteScheme = "sqlite";
const QStringList ServerSchemes = {QStringLiteral("postgresql"), QStringLiteral("postgres")};
constexpr int DefaultServerPort = 5432;
// How long a server that does not answer may hold the writer thread, per connection attempt.
constexpr int ServerConnectTimeoutSeconds = 3;
// How long a SQLite writer waits for another process's write before it gives up: far longer than a
// write takes, short enough that a file another program holds locked sends the record to the spool
// well within the grace a process has to end.
constexpr int SqliteBusyTimeoutMs = 1000;
// SQLite's result codes for a file another connection holds locked.
constexpr const char* SqliteBusyCode = "5";
constexpr const char* SqliteLockedCode = "6";
// Only one process at a time brings a server's schema up to date (an arbitrary, fixed lock key).
constexpr int MigrationLockKey = 240624;

constexpr const char* RecordsTable = "update_records";
constexpr const char* SpoolTable = "record_spool";

QAtomicInt connectionCount;

// The record in the columns of `query` from `first` on.
UpdateRecord recordAt(const QSqlQuery& query, int first)
{
    QVariantList values;
    for (int i = 0; i < UpdateRecord::columns().size(); ++i)
        values.append(query.value(first + i));
    return UpdateRecord::fromValues(values);
}

const QStringList NumberColumns = {QStringLiteral("duration_ms"), QStringLiteral("file_bytes"),
                                   QStringLiteral("file_checksum")};

// The columns that version 2 added to the first schema's: which unit, in which fixture of a station.
const QStringList AddedInVersion2 = {QStringLiteral("serial_number"), QStringLiteral("fixture")};

QString columnDefinitions(const QStringList& columns)
{
    QStringList definitions;
    for (const QString& column : columns)
        definitions.append(column + (NumberColumns.contains(column) ? QLatin1String(" BIGINT") : QLatin1String(" TEXT")));
    return definitions.join(QStringLiteral(", "));
}

QStringList addColumns(const QString& table, const QStringList& columns)
{
    QStringList statements;
    for (const QString& column : columns)
        statements.append(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(table, columnDefinitions({column})));
    return statements;
}

// The statements that bring the schema from version N to N + 1, at index N.
QVector<QStringList> migrations()
{
    QStringList firstColumns = UpdateRecord::columns();
    for (const QString& column : AddedInVersion2)
        firstColumns.removeOne(column);
    return {{
                QStringLiteral("CREATE TABLE update_records (%1, PRIMARY KEY (id))").arg(columnDefinitions(firstColumns)),
                // --history lists newest first, mostly of one module.
                QStringLiteral("CREATE INDEX update_records_started ON update_records (started_utc)"),
                QStringLiteral("CREATE INDEX update_records_module ON update_records (module_key, started_utc)"),
            },
            addColumns(QLatin1String(RecordsTable), AddedInVersion2)
                // A unit's attempts are looked up by its serial number.
                << QStringLiteral("CREATE INDEX update_records_serial ON update_records (serial_number, started_utc)")};
}

}

RecordStore::RecordStore(const QString& location)
    : m_location(location)
    , m_connection(QStringLiteral("dux-records-%1").arg(connectionCount.fetchAndAddRelaxed(1)))
    , m_server(isServerLocation(location))
{
}

RecordStore::~RecordStore()
{
    close();
}

bool RecordStore::isServerLocation(const QString& location)
{
    return ServerSchemes.contains(QUrl(location).scheme());
}

QString RecordStore::locationProblem(const QString& location)
{
    const QString scheme = QUrl(location).scheme();
    if (scheme.isEmpty() || scheme == QLatin1String(SqliteScheme) || ServerSchemes.contains(scheme))
        return QString();
    return QStringLiteral("records location %1 is neither a SQLite file (a path, or sqlite:PATH) nor a PostgreSQL "
                          "server (postgresql://USER:PASSWORD@HOST:PORT/DATABASE)")
        .arg(location);
}

QString RecordStore::sqliteFile(const QString& location)
{
    const QUrl url(location);
    return url.scheme() == QLatin1String(SqliteScheme) ? url.path() : location;
}

QString RecordStore::displayName() const
{
    if (!m_server)
        return m_location;
    QUrl url(m_location);
    return url.toDisplayString(QUrl::RemovePassword);
}

QSqlDatabase RecordStore::database() const
{
    return QSqlDatabase::database(m_connection, false);
}

bool RecordStore::open()
{
    if (m_open)
        return true;
    m_spoolReady = false;
    m_error.clear();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(m_server ? ServerDriver : SqliteDriver), m_connection);
        if (!db.isValid())
            return fail(QStringLiteral("Qt SQL has no %1 driver").arg(QLatin1String(m_server ? ServerDriver : SqliteDriver)));
        if (!configure())
            return false;
        if (!db.open())
            return fail(QStringLiteral("cannot open %1: %2").arg(displayName(), db.lastError().text()));
    }
    m_open = true;
    // Several processes write one file: write-ahead logging lets them, and readers, go on side by side.
    // A server's notices would go to stderr.
    const QStringList settings = m_server
        ? QStringList{QStringLiteral("SET client_min_messages TO WARNING")}
        : QStringList{QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL")};
    if (execAll(settings)) {
        if (migrate())
            return true;
    }
    const QString error = m_error;
    close();
    m_error = error;
    return false;
}

bool RecordStore::configure()
{
    QSqlDatabase db = database();
    if (!m_server) {
        const QString path = sqliteFile(m_location);
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return fail(QStringLiteral("cannot make the folder of %1").arg(path));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(SqliteBusyTimeoutMs));
        return true;
    }
    const QUrl url(m_location);
    const QUrlQuery query(url);
    db.setHostName(url.host().isEmpty() ? query.queryItemValue(QStringLiteral("host")) : url.host());
    db.setPort(url.port(DefaultServerPort));
    db.setUserName(url.userName());
    db.setPassword(url.password());
    db.setDatabaseName(url.path().mid(1));
    db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(ServerConnectTimeoutSeconds));
    return true;
}

void RecordStore::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    database().close();
    QSqlDatabase::removeDatabase(m_connection);
    m_open = false;
}

bool RecordStore::fail(const QSqlQuery& query)
{
    const QString code = query.lastError().nativeErrorCode();
    const bool busy = !m_server && (code == QLatin1String(SqliteBusyCode) || code == QLatin1String(SqliteLockedCode));
    fail(QStringLiteral("%1: %2").arg(displayName(), query.lastError().text()));
    m_busy = busy;
    return false;
}

bool RecordStore::fail(const QString& text)
{
    m_error = text;
    m_busy = false;
    return false;
}

bool RecordStore::execAll(const QStringList& statements)
{
    QSqlQuery query(database());
    for (const QString& statement : statements) {
        if (!query.exec(statement))
            return fail(query);
    }
    return true;
}

bool RecordStore::migrate()
{
    // One writer at a time: another station or process may be making the same tables right now.
    const QStringList begin = m_server ? QStringList{QStringLiteral("BEGIN"),
                                                     QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(MigrationLockKey)}
                                       : QStringList{QStringLiteral("BEGIN IMMEDIATE")};
    if (!execAll(begin))
        return false;
    QSqlQuery query(database());
    // Made only when missing: a station's user may have no right to create tables.
    const bool made = database().tables().contains(QStringLiteral("dux_records_schema"));
    bool ok = ((made || query.exec(QStringLiteral("CREATE TABLE dux_records_schema (version INTEGER NOT NULL)")))
               && query.exec(QStringLiteral("SELECT MAX(version) FROM dux_records_schema")) && query.next())
        || fail(query);
    const int version = ok ? query.value(0).toInt() : 0;
    const QVector<QStringList> steps = migrations();
    if (ok && version > SchemaVersion) {
        ok = fail(QStringLiteral("%1 has records schema version %2, newer than this program's %3: update the "
                                 "program, or point it at another database")
                      .arg(displayName())
                      .arg(version)
                      .arg(SchemaVersion));
    }
    for (int step = version; ok && step < SchemaVersion; ++step)
        ok = execAll(steps.at(step));
    if (ok && version < SchemaVersion) {
        ok = execAll({QStringLiteral("DELETE FROM dux_records_schema"),
                      QStringLiteral("INSERT INTO dux_records_schema (version) VALUES (%1)").arg(SchemaVersion)});
    }
    QSqlQuery end(database());
    end.exec(ok ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
    return ok;
}

bool RecordStore::insertInto(const QString& table, const UpdateRecord& record)
{
    if (!open())
        return false;
    const QStringList& columns = UpdateRecord::columns();
    const QString marks = QStringLiteral("?,").repeated(columns.size()).chopped(1);
    QSqlQuery query(database());
    // The id decides: a record sent again replaces itself, as the final record of an update replaces
    // the one its phases left.
    QStringList updates;
    for (const QString& column : columns.mid(1))
        updates.append(QStringLiteral("%1 = excluded.%1").arg(column));
    query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (id) DO UPDATE SET %4")
                      .arg(table, columns.join(QLatin1Char(',')), marks, updates.join(QLatin1Char(','))));
    for (const QVariant& value : record.values())
        query.addBindValue(value);
    return query.exec() || fail(query);
}

bool RecordStore::insert(const UpdateRecord& record)
{
    return insertInto(QLatin1String(RecordsTable), record);
}

QVector<UpdateRecord> RecordStore::select(const Filter& filter, bool* ok)
{
    QVector<UpdateRecord> records;
    const bool done = forEach(filter, [&records](const UpdateRecord& record) { records.append(record); });
    if (ok)
        *ok = done;
    return records;
}

bool RecordStore::forEach(const Filter& filter, const std::function<void(const UpdateRecord&)>& take, Table table)
{
    return forEachRow(filter, UpdateRecord::columns(), table, [&take](const QSqlQuery& row) { take(recordAt(row, 0)); });
}

bool RecordStore::forEachText(const Filter& filter, const QStringList& columns,
                              const std::function<void(const QStringList&)>& take, Table table)
{
    return forEachRow(filter, columns, table, [&take, &columns](const QSqlQuery& row) {
        QStringList texts;
        for (int i = 0; i < columns.size(); ++i)
            texts.append(row.value(i).toString());
        take(texts);
    });
}

bool RecordStore::forEachRow(const Filter& filter, const QStringList& columns, Table table,
                             const std::function<void(const QSqlQuery&)>& take)
{
    QStringList conditions;
    QVariantList bound;
    const auto where = [&](const char* condition, const QVariant& value) {
        conditions.append(QLatin1String(condition));
        bound.append(value);
    };
    if (!filter.module.isEmpty())
        where("module_key = ?", filter.module);
    if (!filter.firmware.isEmpty())
        where("file_identifier = ?", filter.firmware);
    if (!filter.result.isEmpty())
        where("result = ?", filter.result);
    if (!filter.station.isEmpty())
        where("station = ?", filter.station);
    if (!filter.operatorName.isEmpty())
        where("operator = ?", filter.operatorName);
    if (!filter.serialNumber.isEmpty())
        where("serial_number = ?", filter.serialNumber);
    if (!filter.fixture.isEmpty())
        where("fixture = ?", filter.fixture);
    if (filter.since.isValid())
        where("started_utc >= ?", UpdateRecord::timeText(filter.since));
    QString statement = QStringLiteral("SELECT %1 FROM %2").arg(
        columns.join(QLatin1Char(',')), QLatin1String(table == Table::Spool ? SpoolTable : RecordsTable));
    if (!conditions.isEmpty())
        statement += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    statement += QStringLiteral(" ORDER BY started_utc DESC, id DESC");
    if (filter.limit > 0)
        statement += QStringLiteral(" LIMIT %1").arg(filter.limit);

    if (!open() || (table == Table::Spool && !ensureSpool()))
        return false;
    QSqlQuery query(database());
    query.setForwardOnly(true);
    query.prepare(statement);
    for (const QVariant& value : bound)
        query.addBindValue(value);
    if (!query.exec())
        return fail(query);
    while (query.next())
        take(query);
    return true;
}

bool RecordStore::ensureSpool()
{
    if (m_spoolReady)
        return true;
    m_spoolReady = open()
        && execAll({QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (place INTEGER PRIMARY KEY AUTOINCREMENT, %2, UNIQUE (id))")
                        .arg(QLatin1String(SpoolTable), columnDefinitions(UpdateRecord::columns()))});
    // A spool an older program made lacks the newer columns; what waits in it keeps them empty.
    QStringList missing;
    const QSqlRecord present = database().record(QLatin1String(SpoolTable));
    for (const QString& column : AddedInVersion2) {
        if (m_spoolReady && !present.contains(column))
            missing.append(column);
    }
    m_spoolReady = m_spoolReady && execAll(addColumns(QLatin1String(SpoolTable), missing));
    return m_spoolReady;
}

bool RecordStore::spool(const UpdateRecord& record)
{
    return ensureSpool() && insertInto(QLatin1String(SpoolTable), record);
}

QVector<RecordStore::Spooled> RecordStore::spooled(int count, bool* ok)
{
    QVector<Spooled> records;
    bool done = ensureSpool();
    if (done) {
        QSqlQuery query(database());
        done = query.exec(QStringLiteral("SELECT place, %1 FROM %2 ORDER BY place LIMIT %3")
                              .arg(UpdateRecord::columns().join(QLatin1Char(',')), QLatin1String(SpoolTable))
                              .arg(count))
            || fail(query);
        while (done && query.next())
            records.append({query.value(0).toLongLong(), recordAt(query, 1)});
    }
    if (ok)
        *ok = done;
    return records;
}

bool RecordStore::unspool(qint64 place)
{
    if (!ensureSpool())
        return false;
    QSqlQuery query(database());
    query.prepare(QStringLiteral("DELETE FROM %1 WHERE place = ?").arg(QLatin1String(SpoolTable)));
    query.addBindValue(place);
    return query.exec() || fail(query);
}
