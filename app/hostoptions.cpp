#include "hostoptions.h"

#include "modulediscovery.h"

#include "commandlinehelp.h"
#include "updaterecord.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <utility>

namespace {

constexpr const char* ProgramName = "dux-host";
constexpr const char* DefaultAddresses = "1,2,3,4";
constexpr int MaxAddress = 255;
constexpr int MaxPercent = 100;
constexpr int MaxRetries = 100;
constexpr int MaxStopAfter = 1000;

constexpr const char* Description =
    "Finds DUXL modules on serial links and shows the container plug-ins of its plug-in folder.\n"
    "With --file it updates a module through the \"Firmware update\" plug-in; --headless does so without a "
    "display. Arguments after -- go to dux-sim when --simulate is given.";

constexpr const char* Epilogue =
    "\nExit status (of several modules the worst counts: 3, then 1, then 2):\n"
    "  0  updated or skipped, or nothing to do (--list, --dry-run, --help, --version; --watch: none failed);\n"
    "     --doctor: all is well\n"
    "  1  an update failed or timed out; --doctor: findings\n"
    "  2  nothing was attempted because of the input or the search (usage, file, port file, no module, an\n"
    "     unknown module, a module type that does not suit the file, no display, no plug-in)\n"
    "  3  interrupted (SIGINT or SIGTERM)\n"
    "\nEnvironment:\n"
    "  DUX_HOME  the host's home folder, holding the settings (dux.ini); the firmware pool is the folder\n"
    "            Firmware beside it. Default: ~/.local/share/dux/home.\n"
    "  DUX_RECORDS  where the records of the updates go, as --records (default: the setting\n"
    "               records/location, else records.sqlite beside the settings).\n"
    "  DUX_CAPTURE  where the bytes on the links go, as --capture.\n";

// The command line's options, in the order --help lists them.
struct OptionTable
{
    QCommandLineOption help = CommandLineHelp::helpOption();
    QCommandLineOption version = CommandLineHelp::versionOption();
    QCommandLineOption file{QStringLiteral("file"), QStringLiteral("Firmware file (Intel HEX) to write."),
                            QStringLiteral("file")};
    QCommandLineOption headless{QStringLiteral("headless"),
                                QStringLiteral("No window: update (needs --file), print the result and end.")};
    QCommandLineOption module{QStringLiteral("module"),
                              QStringLiteral("Key of the module to update (default: the only one found); "
                                             "repeatable: with --headless the modules are updated at once."),
                              QStringLiteral("key")};
    QCommandLineOption all{QStringLiteral("all"),
                           QStringLiteral("With --headless: update every module found, all at once; a table tells "
                                          "how each ended.")};
    QCommandLineOption watch{QStringLiteral("watch"),
                             QStringLiteral("With --headless: wait for modules and update each one that appears, "
                                            "until Ctrl-C; then count those updated, failed and skipped (already on "
                                            "the file's firmware). --timeout bounds each update.")};
    QCommandLineOption ifChanged{QStringLiteral("if-changed"),
                                 QStringLiteral("Leave a module that runs the file's firmware as it is when its "
                                                "checksum and every page's sum, read in its bootloader, equal the "
                                                "file's and its flash after the file reads erased: restart it "
                                                "without an erase and count it as skipped.")};
    QCommandLineOption resume{QStringLiteral("resume"),
                              QStringLiteral("Where the module's flash holds the start of the file, every page's sum "
                                             "equal to the file's, and reads erased after it: write on from the "
                                             "first word not in place, without an erase, and count it as resumed. "
                                             "Tried anyway after an update of the same file that was interrupted "
                                             "or failed after its erase. Anything else updates as usual.")};
    QCommandLineOption verify{QStringLiteral("verify"),
                              QStringLiteral("Write nothing: compare the module's checksum and every page's sum, read "
                                             "in its bootloader, with the file's, name the pages that differ and "
                                             "restart the module without an erase. Exit 0 when it holds the file, 1 "
                                             "when it does not.")};
    QCommandLineOption readBack{QStringLiteral("read-back"),
                                QStringLiteral("Write nothing: read the module's flash in its bootloader, one checksum "
                                               "request a byte, over the range its memory size states (or --range), "
                                               "into an Intel HEX file, and restart the module without an erase. "
                                               "Slow: about 2 ms a byte at 115200 baud."),
                                QStringLiteral("file")};
    QCommandLineOption range{QStringLiteral("range"),
                             QStringLiteral("With --read-back: the flash addresses to read, START up to END (not "
                                            "included), e.g. 0x08000000:0x08004000."),
                             QStringLiteral("start:end")};
    QCommandLineOption list{QStringLiteral("list"),
                            QStringLiteral("List the modules found (key, port, type, address, version, link) and the "
                                           "plug-ins, then end.")};
    QCommandLineOption timeout{QStringLiteral("timeout"),
                               QStringLiteral("Seconds the search and the whole update may take; the update is then "
                                              "cancelled."),
                               QStringLiteral("seconds"), QString::number(HostOptions::DefaultTimeoutSeconds)};
    QCommandLineOption dryRun{QStringLiteral("dry-run"),
                              QStringLiteral("Check the file and the module(s) and print the plan (module, firmware "
                                             "now, file, bytes, line time); nothing is sent to a module.")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("Print one JSON object per module on stdout (JSON lines, schema 2; with "
                                           "--list one object), and nothing else there: every other line goes to "
                                           "stderr.")};
    QCommandLineOption verbose{QStringLiteral("v"),
                               QStringLiteral("Print every history line (-vv: also Qt's debug output on stderr).")};
    QCommandLineOption quiet{QStringLiteral("q"), QStringLiteral("Print only the result.")};
    QCommandLineOption port{QStringLiteral("port"), QStringLiteral("A serial port (device path); repeatable."),
                            QStringLiteral("path")};
    QCommandLineOption usbPort{QStringLiteral("usb-port"),
                               QStringLiteral("The port of a USB module (device path); repeatable."),
                               QStringLiteral("path")};
    QCommandLineOption portFile{QStringLiteral("port-file"),
                                QStringLiteral("A port list kept by dux-sim (its --port-file); repeatable."),
                                QStringLiteral("file")};
    QCommandLineOption baud{QStringLiteral("baud"), QStringLiteral("Data rate of the links."), QStringLiteral("rate"),
                            QString::number(ModuleDiscovery::DefaultDataRate)};
    QCommandLineOption addresses{QStringLiteral("addresses"),
                                 QStringLiteral("Module addresses to look for, comma-separated (0 to 255)."),
                                 QStringLiteral("list"), QLatin1String(DefaultAddresses)};
    QCommandLineOption probe{QStringLiteral("probe-ms"),
                             QStringLiteral("How long each address may take to answer while looking for modules, until "
                                            "one on its port has answered."),
                             QStringLiteral("ms"), QString::number(ModuleDiscovery::DefaultProbeTimeoutMs)};
    QCommandLineOption window{QStringLiteral("window"),
                              QStringLiteral("The most flash words kept in flight while writing, at most what the "
                                             "module takes (1: one at a time, and the module is not asked)."),
                              QStringLiteral("n"), QString::number(CommandHandlerInterface::MaxWindow)};
    QCommandLineOption poll{QStringLiteral("poll-ms"), QStringLiteral("How often the ports are listed."),
                            QStringLiteral("ms"), QString::number(HostOptions::DefaultPollMs)};
    QCommandLineOption plugins{QStringLiteral("plugins"),
                               QStringLiteral("Plug-in folder (default: ../lib/dux/plugins beside the program)."),
                               QStringLiteral("folder")};
    QCommandLineOption simulate{QStringLiteral("simulate"),
                                QStringLiteral("Start a simulated module (dux-sim) and use it.")};
    QCommandLineOption exitWhenDone{QStringLiteral("exit-when-done"),
                                    QStringLiteral("With a window: end when the update has ended.")};
    QCommandLineOption screenshot{QStringLiteral("screenshot"),
                                  QStringLiteral("Save the update window as a picture during the write."),
                                  QStringLiteral("png")};
    QCommandLineOption records{QStringLiteral("records"),
                               QStringLiteral("Where the records of the updates go: a SQLite file, or "
                                              "postgresql://user:password@host:port/database."),
                               QStringLiteral("url")};
    QCommandLineOption history{QStringLiteral("history"),
                               QStringLiteral("List the records of the updates, newest first (--json, --csv), then "
                                              "end; --module, --firmware, --result, --station, --operator, --serial, "
                                              "--fixture and --since filter.")};
    QCommandLineOption summary{QStringLiteral("summary"),
                               QStringLiteral("With --history: counts per result and per firmware, the median time "
                                              "and the failures by phase (text, or --json).")};
    QCommandLineOption csv{QStringLiteral("csv"), QStringLiteral("With --history: print comma-separated values.")};
    QCommandLineOption firmware{QStringLiteral("firmware"),
                                QStringLiteral("With --history: only updates with this firmware file identifier."),
                                QStringLiteral("identifier")};
    QCommandLineOption result{QStringLiteral("result"),
                              QStringLiteral("With --history: only records that ended so (updated, failed, "
                                             "interrupted, skipped, not started, resumed, line stopped, line restarted)."),
                              QStringLiteral("result")};
    QCommandLineOption station{QStringLiteral("station"),
                               QStringLiteral("With --file: show the station, a tile per port (fixture) with its "
                                              "unit's serial number, under this name (the records' station). With "
                                              "--history: only records of this station (default name: the host "
                                              "name)."),
                               QStringLiteral("name")};
    QCommandLineOption operatorName{QStringLiteral("operator"),
                                    QStringLiteral("With --station: the operator the records name (default: the "
                                                   "user name). With --history: only records of this operator."),
                                    QStringLiteral("name")};
    QCommandLineOption serials{QStringLiteral("serials"),
                               QStringLiteral("With --station: hand out the serial numbers of this file (one a line) "
                                              "in order; a unit that fails does not use its number up."),
                               QStringLiteral("file")};
    QCommandLineOption stopAfter{QStringLiteral("stop-after"),
                                 QStringLiteral("With --station: stop the line after this many failures in a row, "
                                                "until the operator acknowledges."),
                                 QStringLiteral("n"), QString::number(StationShift::DefaultStopAfter)};
    QCommandLineOption serial{QStringLiteral("serial"),
                              QStringLiteral("With --history: only records of the unit with this serial number."),
                              QStringLiteral("number")};
    QCommandLineOption fixture{QStringLiteral("fixture"),
                               QStringLiteral("With --history: only records of this fixture of a station."),
                               QStringLiteral("n")};
    QCommandLineOption since{QStringLiteral("since"),
                             QStringLiteral("With --history: only updates started at or after this UTC date or time "
                                            "(2026-12-01, 2026-12-01T08:00)."),
                             QStringLiteral("time")};
    // The production line's options.
    QCommandLineOption recordsInit{QStringLiteral("records-init"),
                                   QStringLiteral("Create the folder of a new records file given with --records.")};
    QCommandLineOption jsonProgress{QStringLiteral("json-progress"),
                                    QStringLiteral("With --json: also a JSON line as each update reaches a phase or "
                                                   "moves on by a percent (phase, percent, ETA).")};
    // The bench's checks and guards.
    QCommandLineOption doctor{QStringLiteral("doctor"),
                              QStringLiteral("Check this computer for what keeps an update from starting (port "
                                             "access, the udev rule, latency timers, ports held by other programs, a "
                                             "modem manager, the plug-ins, the records) and print the command that "
                                             "fixes each finding, then end.")};
    QCommandLineOption ifNewer{QStringLiteral("if-newer"),
                               QStringLiteral("Update only a module whose firmware is older than the file's (the "
                                              "version order of docs/protocol.md); any other is not started (exit 2).")};
    QCommandLineOption sha256{QStringLiteral("sha256"),
                              QStringLiteral("The file's expected SHA-256 (64 hexadecimal digits): a file whose hash "
                                             "differs is turned away before any module is touched."),
                              QStringLiteral("hex")};
    QCommandLineOption retries{QStringLiteral("retries"),
                               QStringLiteral("Update a module whose update failed again, up to this many times; each "
                                              "attempt is recorded."),
                               QStringLiteral("n"), QStringLiteral("0")};
    QCommandLineOption screenshotAt{QStringLiteral("screenshot-at"),
                                    QStringLiteral("Percent of the write at which the picture is taken."),
                                    QStringLiteral("percent"), QString::number(HostOptions::DefaultScreenshotPercent)};
    QCommandLineOption log{QStringLiteral("log"),
                           QStringLiteral("With --headless: append the run's history to this file as it goes, "
                                          "whatever -q or -v: each update's history lines with their times (as -v "
                                          "prints them; with --all, --watch or more than one --module each after "
                                          "its module's key) and the closing lines."),
                           QStringLiteral("file")};
    QCommandLineOption capture{QStringLiteral("capture"),
                               QStringLiteral("Write every byte on the links, both ways, with the ports' opening, "
                                              "closing and data rate, to this pcap file (docs/capture.md)."),
                               QStringLiteral("file")};

    void addTo(QCommandLineParser* parser) const
    {
        parser->setApplicationDescription(QLatin1String(Description));
        CommandLineHelp::addOptions(parser, {help, version, file, headless, module, all, watch, ifChanged, resume, verify, readBack, range, list, dryRun, timeout, json, verbose, quiet, port, usbPort,
                            portFile, baud, addresses, probe, window, poll, plugins, simulate, exitWhenDone, screenshot,
                            screenshotAt, records, history, summary, csv, firmware, result, station, operatorName, serial, fixture, since,
                            serials, stopAfter,
                            capture, log, recordsInit, jsonProgress, doctor, ifNewer, sha256, retries});
        parser->addPositionalArgument(QStringLiteral("dux-sim options"),
                                      QStringLiteral("Options for dux-sim, after --, with --simulate."),
                                      QStringLiteral("[-- dux-sim options]"));
    }
};

// A whole number within [minimum, maximum] of an option, or an error text naming the option.
bool readNumber(const QCommandLineParser& parser, const QCommandLineOption& option, int minimum, int maximum,
                int* value, QString* error)
{
    bool ok = false;
    const QString text = parser.value(option);
    *value = text.toInt(&ok);
    if (ok && *value >= minimum && *value <= maximum)
        return true;
    *error = maximum == std::numeric_limits<int>::max()
        ? QStringLiteral("--%1 takes a whole number of at least %2, not \"%3\"").arg(option.names().constLast()).arg(minimum).arg(text)
        : QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
              .arg(option.names().constLast())
              .arg(minimum)
              .arg(maximum)
              .arg(text);
    return false;
}

bool readAddresses(const QString& text, QVector<unsigned char>* addresses, QString* error)
{
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint address = part.trimmed().toUInt(&ok);
        if (!ok || address > MaxAddress) {
            *error = QStringLiteral("--addresses takes numbers from 0 to %1, comma-separated, not \"%2\"")
                         .arg(MaxAddress)
                         .arg(text);
            return false;
        }
        addresses->append(static_cast<unsigned char>(address));
    }
    if (addresses->isEmpty()) {
        *error = QStringLiteral("--addresses names no address");
        return false;
    }
    return true;
}

// --range START:END: flash addresses (decimal, or hexadecimal with 0x), START below END.
bool readRange(const QString& text, HostOptions* options, QString* error)
{
    constexpr qint64 AddressSpaceEnd = qint64(1) << 32;
    const QStringList bounds = text.split(QLatin1Char(':'));
    bool firstRead = false;
    bool endRead = false;
    const qint64 first = bounds.value(0).toLongLong(&firstRead, 0);
    const qint64 end = bounds.value(1).toLongLong(&endRead, 0);
    if (bounds.size() != 2 || !firstRead || !endRead || first < 0 || end <= first || end > AddressSpaceEnd) {
        *error = QStringLiteral("--range takes START:END, flash addresses with START below END (0x08000000:0x08000400), "
                                "not \"%1\"").arg(text);
        return false;
    }
    options->readFirst = first;
    options->readEnd = end;
    return true;
}

// The options of --history; false with `error` for one that is wrong, or given without --history.
bool readHistoryOptions(const QCommandLineParser& parser, const OptionTable& table, HostOptions* options,
                        QString* error)
{
    options->history = parser.isSet(table.history);
    options->summary = parser.isSet(table.summary);
    options->csv = parser.isSet(table.csv);
    options->firmwareFilter = parser.value(table.firmware);
    options->resultFilter = parser.value(table.result);
    options->stationFilter = parser.value(table.station);
    options->operatorFilter = parser.value(table.operatorName);
    options->serialFilter = parser.value(table.serial);
    options->fixtureFilter = parser.value(table.fixture);
    const QString since = parser.value(table.since);
    if (!options->history) {
        for (const QCommandLineOption* option : {&table.summary, &table.csv, &table.firmware, &table.result,
                                                 &table.serial, &table.fixture, &table.since}) {
            if (parser.isSet(*option)) {
                *error = QStringLiteral("--%1 needs --history").arg(option->names().constLast());
                return false;
            }
        }
        return true;
    }
    UpdateRecord::Result result;
    if (!options->resultFilter.isEmpty()
        && !(UpdateRecord::resultFromName(options->resultFilter, &result) && EndedUpdate::isRecorded(result)))
        *error = QStringLiteral("--result takes updated, failed, interrupted, skipped, not started, resumed, line "
                                "stopped or line restarted, not \"%1\"")
                     .arg(options->resultFilter);
    else if (options->csv && options->json)
        *error = QStringLiteral("--csv and --json exclude each other");
    else if (options->summary && options->csv)
        *error = QStringLiteral("--summary and --csv exclude each other");
    else if (options->moduleKeys.size() > 1)
        *error = QStringLiteral("--history takes one --module");
    if (!since.isEmpty()) {
        options->since = QDateTime::fromString(since, Qt::ISODate);
        if (!options->since.isValid())
            options->since = QDateTime(QDate::fromString(since, Qt::ISODate), QTime(0, 0));
        options->since.setTimeSpec(Qt::UTC);
        if (!options->since.isValid())
            *error = QStringLiteral("--since takes a date or a time (2026-12-01, 2026-12-01T08:00), not \"%1\"").arg(since);
    }
    return error->isEmpty();
}

// The station's options, when not those of --history; false with `error` for one that is wrong.
bool readStationOptions(const QCommandLineParser& parser, const OptionTable& table, HostOptions* options, QString* error)
{
    options->stationName = parser.value(table.station);
    options->operatorName = parser.value(table.operatorName);
    options->serialList = parser.value(table.serials);
    if (!readNumber(parser, table.stopAfter, 1, MaxStopAfter, &options->stopAfter, error))
        return false;
    if (!options->station()) {
        for (const QCommandLineOption* option : {&table.operatorName, &table.serials, &table.stopAfter}) {
            if (parser.isSet(*option)) {
                *error = QStringLiteral("--%1 needs --station").arg(option->names().constLast());
                return false;
            }
        }
        return true;
    }
    if (options->fileName.isEmpty())
        *error = QStringLiteral("--station needs --file (the firmware its fixtures are flashed with)");
    else if (!options->wantsWindow() || options->updatesSeveral() || options->watch || !options->moduleKeys.isEmpty()
             || options->verify || options->ifChanged || !options->readBackFile.isEmpty())
        *error = QStringLiteral("--station shows a window that flashes its fixtures' modules: not with --headless, "
                                "--list, --dry-run, --module, --all, --watch, --verify, --if-changed or --read-back");
    return error->isEmpty();
}

// -q, -v or -vv; false with `error` when both -q and -v are given.
bool readVerbosity(const QCommandLineParser& parser, const OptionTable& table, HostOptions& options, QString& error)
{
    using Verbosity = HostOptions::Verbosity;
    const int verbose = int(parser.optionNames().count(QStringLiteral("v")));
    if (parser.isSet(table.quiet) && verbose > 0) {
        error = QStringLiteral("-q and -v exclude each other");
        return false;
    }
    options.verbosity = parser.isSet(table.quiet) ? Verbosity::Quiet
        : verbose > 1                             ? Verbosity::Debug
        : verbose == 1                            ? Verbosity::Verbose
                                                  : Verbosity::Normal;
    return true;
}

// The numbers of the search, the run and the picture, then the addresses; the first that is wrong is told.
bool readNumbersAndAddresses(const QCommandLineParser& parser, const OptionTable& table, HostOptions& options, QString& error)
{
    constexpr int Unbounded = std::numeric_limits<int>::max();
    struct Number
    {
        const QCommandLineOption& option;
        int minimum;
        int maximum;
        int HostOptions::*value;
    };
    const Number numbers[] = {
        {table.baud, 1, Unbounded, &HostOptions::dataRate},
        {table.probe, 1, Unbounded, &HostOptions::probeTimeoutMs},
        {table.window, 1, CommandHandlerInterface::MaxWindow, &HostOptions::windowLimit},
        {table.poll, 1, Unbounded, &HostOptions::pollMs},
        {table.timeout, 1, Unbounded / 1000, &HostOptions::timeoutSeconds},
        {table.screenshotAt, 0, MaxPercent, &HostOptions::screenshotPercent},
    };
    for (const Number& number : numbers) {
        if (!readNumber(parser, number.option, number.minimum, number.maximum, &(options.*number.value), &error))
            return false;
    }
    return readAddresses(parser.value(table.addresses), &options.addresses, &error);
}

// The options that are only given or not, and those taken as they are written.
void readPlainOptions(const QCommandLineParser& parser, const OptionTable& table, HostOptions& options)
{
    const std::pair<const QCommandLineOption&, bool HostOptions::*> switches[] = {
        {table.simulate, &HostOptions::simulate},         {table.list, &HostOptions::list},
        {table.headless, &HostOptions::headless},         {table.json, &HostOptions::json},
        {table.all, &HostOptions::allModules},            {table.watch, &HostOptions::watch},
        {table.dryRun, &HostOptions::dryRun},             {table.ifChanged, &HostOptions::ifChanged},
        {table.verify, &HostOptions::verify},             {table.resume, &HostOptions::resume},
        {table.exitWhenDone, &HostOptions::exitWhenDone}, {table.recordsInit, &HostOptions::recordsInit},
        {table.jsonProgress, &HostOptions::jsonProgress}, {table.doctor, &HostOptions::doctor},
    };
    for (const auto& [option, value] : switches)
        options.*value = parser.isSet(option);
    const std::pair<const QCommandLineOption&, QString HostOptions::*> texts[] = {
        {table.plugins, &HostOptions::pluginFolder},    {table.readBack, &HostOptions::readBackFile},
        {table.file, &HostOptions::fileName},           {table.screenshot, &HostOptions::screenshotPath},
        {table.records, &HostOptions::recordsLocation}, {table.log, &HostOptions::logPath},
    };
    for (const auto& [option, value] : texts)
        options.*value = parser.value(option);
    const std::pair<const QCommandLineOption&, QStringList HostOptions::*> lists[] = {
        {table.port, &HostOptions::serialPorts},   {table.usbPort, &HostOptions::usbPorts},
        {table.portFile, &HostOptions::portFiles}, {table.module, &HostOptions::moduleKeys},
    };
    for (const auto& [option, value] : lists)
        options.*value = parser.values(option);
    options.simulatorArguments = parser.positionalArguments();
    options.capturePath = parser.isSet(table.capture) ? parser.value(table.capture)
                                                      : qEnvironmentVariable(HostOptions::CaptureVariable);
}

// --if-newer, --retries and --sha256; false with `error` for one that is wrong.
bool readGuards(const QCommandLineParser& parser, const OptionTable& table, HostOptions& options, QString& error)
{
    options.ifNewer = parser.isSet(table.ifNewer);
    options.sha256 = parser.value(table.sha256).toLower();
    if (!readNumber(parser, table.retries, 0, MaxRetries, &options.retries, &error))
        return false;
    if (parser.isSet(table.sha256) && !QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(options.sha256).hasMatch()) {
        error = QStringLiteral("--sha256 takes 64 hexadecimal digits, not \"%1\"").arg(parser.value(table.sha256));
        return false;
    }
    return true;
}

// The first of the options read that do not go together, named; empty when all do.
QString conflict(const QCommandLineParser& parser, const OptionTable& table, const HostOptions& options)
{
    if (!options.simulatorArguments.isEmpty() && !options.simulate)
        return QStringLiteral("unexpected argument \"%1\" (dux-sim options after -- need --simulate)")
            .arg(options.simulatorArguments.constFirst());
    // The bytes go into the file when the run over the chosen --file ends: a window alone has no such run.
    if (!options.readBackFile.isEmpty() && options.fileName.isEmpty())
        return QStringLiteral("--read-back needs --file (the firmware the module's type is checked against)");
    if ((options.headless || options.dryRun) && options.fileName.isEmpty())
        return options.headless ? QStringLiteral("--headless needs --file") : QStringLiteral("--dry-run needs --file");
    if (options.json && options.wantsWindow())
        return QStringLiteral("--json needs --headless, --list, --dry-run or --history");
    if ((options.updatesSeveral() || options.watch) && options.wantsWindow())
        return QStringLiteral("--all, --watch and more than one --module need --headless");
    if (options.allModules + options.watch + !options.moduleKeys.isEmpty() > 1)
        return QStringLiteral("--module, --all and --watch exclude each other");
    if (parser.isSet(table.log) && !options.headless)
        return QStringLiteral("--log needs --headless");
    if (options.jsonProgress && !options.json)
        return QStringLiteral("--json-progress needs --json");
    if (parser.isSet(table.range) && options.readBackFile.isEmpty())
        return QStringLiteral("--range needs --read-back");
    if (!options.readBackFile.isEmpty()
        && (options.ifChanged || options.verify || options.dryRun || options.updatesSeveral() || options.watch))
        return QStringLiteral("--read-back reads one module and writes nothing to it: not with --if-changed, "
                              "--verify, --dry-run, --all, --watch or more than one --module");
    if (options.resume && (options.verify || !options.readBackFile.isEmpty()))
        return QStringLiteral("--resume writes on where an update ended; --verify and --read-back write nothing");
    if (options.verify && options.ifChanged)
        return QStringLiteral("--verify writes nothing; it does not go with --if-changed");
    if (options.watch && options.dryRun)
        return QStringLiteral("--dry-run checks the modules found now; it does not go with --watch");
    return QString();
}

// Reads the options of a command line that asks to run into `options`; on a usage error `error` names it.
void readOptions(const QCommandLineParser& parser, const OptionTable& table, HostOptions& options, QString& error)
{
    if (!readVerbosity(parser, table, options, error) || !readNumbersAndAddresses(parser, table, options, error))
        return;
    readPlainOptions(parser, table, options);
    if (parser.isSet(table.range) && !readRange(parser.value(table.range), &options, &error))
        return;
    // The check of the computer takes none of the options that follow.
    if (options.doctor || !readGuards(parser, table, options, error))
        return;
    if (!readHistoryOptions(parser, table, &options, &error) || options.history)
        return;
    if (readStationOptions(parser, table, &options, &error))
        error = conflict(parser, table, options);
}

}

HostOptions::Parsed HostOptions::parse(const QStringList& arguments)
{
    return CommandLineHelp::parseWith<HostOptions, OptionTable>(
        arguments, {ProgramName, "[options] [-- dux-sim options]", Epilogue, DUX_VERSION}, readOptions);
}
