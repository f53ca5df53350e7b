#include "bootloadercommands.h"
#include "capturereader.h"
#include "command.h"
#include "doctor.h"
#include "duxlframedecoder.h"
#include "firmwarebuilder.h"
#include "firmwareimage.h"
#include "flashvariants.h"
#include "progressboard.h"
#include "progressprinter.h"
#include "ptymodule.h"
#include "recordstore.h"
#include "simulatedmodule.h"
#include "station.h"
#include "stationserials.h"
#include "stationshift.h"
#include "updaterecord.h"
#include "versionorder.h"
#include "updateresult.h"
#include "updatesummary.h"
#include "simflash.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <csignal>
#include <memory>

#include <sys/stat.h>

namespace {

// The file's program bytes, from its first address on.
QByteArray programOf(const FirmwareImage& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.bytes()) + image.start(), image.size());
}

constexpr int StartTimeoutMs = 10000;
constexpr int HostTimeoutMs = 120000;
constexpr int UpdateTimeoutSeconds = 90;
// The dialogue's delays (5 s before the second update call, the worker's sleeps) run twenty times faster.
constexpr const char* TimeScale = "0.05";
constexpr const char* NewFirmware = "1234V201";
// Its bootloader takes the page-number scheme.
constexpr const char* PageNumberType = "7342";
constexpr int FirmwareBytes = 6000;
constexpr int SimPageBytes = 1024; // dux-sim's module, unless told otherwise
// What dux-sim answers the window question with, unless told otherwise.
constexpr quint8 SimulatorWindow = 4;
constexpr int LinkDataRate = 115200;
// What a link says of a request made while another one waits on it.
constexpr const char* RefusedRequestText = "refused a request made while another one waits";
// One address, answered at once by dux-sim: the search costs no reply time-outs.
const QStringList QuickSearch = {QStringLiteral("--addresses"), QStringLiteral("1"), QStringLiteral("--probe-ms"),
                                 QStringLiteral("200")};
const QRegularExpression HistoryLine(QStringLiteral("^\\[\\d+:\\d\\d\\.\\d{3}\\] \\S"));
const QRegularExpression UpdatedLine(QStringLiteral("^Updated (\\S+) to (\\S+): ([\\d,]+) bytes in \\d+:\\d\\d \\(\\d+\\.\\d\\d KiB/s, window (\\d+)\\)$"));
// Files that stand for themselves in the arguments of a table row ("@empty" is the path of empty.hex).
const QList<QPair<const char*, const char*>> RowFiles = {
    // The update must turn it away before anything is sent: it names no firmware.
    {"noidentifier", ":0400000001020304F2\n:00000001FF\n"},
    {"empty", ""},
    {"notes", "notes\n"},
    {"cut", ":0400000001020304F2\n:04000400010203"},
    // Firmware 1234V201 whose third record rewrites bytes 2 and 3.
    {"overlap", ":0400000001020304F2\n:08001000313233345632303135\n:02000200AABB97\n:00000001FF\n"},
};

QString binary(const char* name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(name));
}

struct Run
{
    int exitCode = -1;
    QStringList out;
    QString err;
    qint64 ms = 0;
};

// What an update's JSON object and another one (its record's in --history --json, its module's in
// --list --json) tell differently of the same thing: a field one of them names otherwise, or a value in
// another form. Empty when `fields` agree.
QString sharedFieldsProblem(const QJsonObject& told, const QJsonObject& other, const QString& otherName,
                            const QStringList& fields)
{
    const auto text = [](const QJsonValue& value) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    };
    QStringList problems;
    for (const QString& field : fields) {
        if (!told.contains(field) || !other.contains(field))
            problems << QStringLiteral("%1 is missing from the update's object or %2").arg(field, otherName);
        else if (told.value(field) != other.value(field))
            problems << QStringLiteral("%1 is %2 in the update's object, %3 in %4")
                            .arg(field, text(told.value(field)), text(other.value(field)), otherName);
    }
    return problems.join(QLatin1String("; "));
}

// The start of the plug-in's "Module state" line that goes with a closing state; empty for none.
QString pluginStateLine(const QString& closingState)
{
    static const QVector<QPair<QString, QString>> pairs = {
        {QStringLiteral("its firmware not yet erased"), QStringLiteral("Module state: in its bootloader, its firmware not erased yet.")},
        {QStringLiteral("stays in its bootloader with no firmware"), QStringLiteral("Module state: in its bootloader with no firmware.")},
        {QStringLiteral("the new firmware written"), QStringLiteral("Module state: in its bootloader, the new firmware stored.")},
        {QStringLiteral("state unknown"), QStringLiteral("Module state: unknown.")},
        {QStringLiteral("the module runs its firmware "), QStringLiteral("Module state: runs its firmware ")},
    };
    for (const auto& pair : pairs) {
        // A firmware's line names the version it answered.
        if (closingState.contains(pair.first))
            return pair.second.endsWith(QLatin1Char(' ')) ? pair.second + closingState.section(pair.first, 1).section(QLatin1Char(';'), 0, 0)
                                                           : pair.second;
    }
    return QString();
}

// A reply as text, to compare a captured one with the answer of a module.
QString replyText(const DuxlFrame& reply)
{
    return QStringLiteral("kind %1 sequence %2 command %3 status %4 value %5 text \"%6\"")
        .arg(int(reply.kind()))
        .arg(reply.sequence())
        .arg(reply.command())
        .arg(reply.status())
        .arg(reply.value())
        .arg(reply.text());
}

// What `module` answers to `request`, as replyText() tells it; empty when it stays silent.
QString answerOf(SimulatedModule* module, const DuxlFrame& request)
{
    QByteArray frame;
    if (request.kind() == DuxlFrame::Kind::Window) {
        frame = DuxlFrame::encodeWindow(SimulatorWindow);
    } else if (request.kind() == DuxlFrame::Kind::VersionRequest) {
        QString version;
        if (module->queryVersion(request.moduleAddress(), &version) == SimulatedModule::Outcome::Reply)
            frame = DuxlFrame::encodeVersionReply(request.sequence(), version);
    } else {
        Command reply;
        if (module->handleRequest(request.toCommand(), &reply) == SimulatedModule::Outcome::Reply && request.wantsReply())
            frame = DuxlFrame::encodeCommandReply(request.sequence(), reply.command(), reply.status(), reply.value());
    }
    return frame.isEmpty() ? QString() : replyText(DuxlFrame::fromBytes(frame.constData(), frame.size()));
}

// What is wrong with the --log file at `path`; empty when it holds the history of each of `keys`, its
// lines after the key when `named`, and besides them exactly the lines of `told`, in their order.
QString logProblem(const QString& path, const QStringList& keys, bool named, const QStringList& told)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("no log: %1").arg(file.errorString());
    QHash<QString, QStringList> histories;
    QStringList others;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString key = named ? line.section(QLatin1Char(' '), 0, 0) : keys.value(0);
        const QString rest = named ? line.section(QLatin1Char(' '), 1) : line;
        if (keys.contains(key) && (HistoryLine.match(rest).hasMatch() || rest.startsWith(QStringLiteral("Updating %1 (").arg(key))))
            histories[key].append(rest);
        else
            others.append(line);
    }
    for (const QString& key : keys) {
        const QStringList history = histories.value(key);
        if (history.isEmpty() || !history.first().startsWith(QStringLiteral("Updating %1 (").arg(key)))
            return QStringLiteral("the history of %1 does not start with its update").arg(key);
        if (history.filter(QStringLiteral("] Firmwareupdate started @") + key).size() != 1)
            return QStringLiteral("the history of %1 lacks the plug-in's lines:\n%2").arg(key, history.join(QLatin1Char('\n')));
    }
    if (others != told)
        return QStringLiteral("the log's other lines:\n%1\nwhere the run told:\n%2")
            .arg(others.join(QLatin1Char('\n')), told.join(QLatin1Char('\n')));
    return QString();
}

}

class TestHostApp : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void headlessUpdate();
    void flashDecidesTheVerdict_data();
    void flashDecidesTheVerdict();
    void resumeIsJudgedByTheFlash_data();
    void resumeIsJudgedByTheFlash();
    void generatedFilesAreTold_data();
    void generatedFilesAreTold();
    void headlessEndIsReported_data();
    void headlessEndIsReported();
    void interruptInTheWritePhase_data();
    void interruptInTheWritePhase();
    void severalModules_data();
    void severalModules();
    void setupErrors_data();
    void setupErrors();
    void withoutDisplay_data();
    void withoutDisplay();
    void fileVerdicts_data();
    void fileVerdicts();
    void progressLine_data();
    void progressLine();
    void progressBoard_data();
    void progressBoard();
    void versionOrder_data();
    void versionOrder();
    void stationShift_data();
    void stationShift();
    void stationSerials_data();
    void stationSerials();
    void fixtureOrder_data();
    void fixtureOrder();
    void closingLine_data();
    void summaryCounts_data();
    void summaryCounts();
    void closingLine();
    void closingState_data();
    void closingState();
    void brokenPluginIsReported_data();
    void brokenPluginIsReported();
    void replayedCaptures_data();
    void replayedCaptures();
    void jsonProgressEvents();
    void historyNeutralisesText_data();
    void historyNeutralisesText();
    void completion_data();
    void completion();
    void doctorFindings_data();
    void doctorFindings();

private:
    bool startSimulator(const QStringList& arguments, const QString& portList = QStringLiteral("ports"));
    QString makeFirmware(const QString& version);
    int pagesHeld(const QString& firmware);
    // `firmware` as a module's flash that a change left unlike it: "swap" exchanges two bytes of different
    // pages; "V200" and "V202" move the identifier's last digit by one and another byte the other way, so
    // that the sum stays.
    QString changedFirmware(const QString& firmware, const QString& change);
    QString writeFile(const QString& name, const char* text);
    // Puts the files of RowFiles, a FIFO ("@fifo") and a folder ("@folder") in place of their names.
    QStringList withRowFiles(QStringList arguments);
    QProcessEnvironment hostEnvironment() const;
    // Empty when the module in `place` of `modules` of the first simulator held `firmware` at its last
    // restart, and with `stored` its size and checksum too; otherwise what differs.
    QString flashDifference(const QString& firmware, int place = 0, int modules = 1, bool stored = true) const;
    Run runHost(const QStringList& arguments);
    QStringList updateArguments(const QString& firmware) const;
    QString pluginFolderWithBrokenPlugin(bool withUpdatePlugin);
    // What is wrong with the capture of an update of `firmware` on `port`; empty when it holds the
    // port's opening, module and closing, and every byte both ways: the requests written into a module
    // of its own leave its flash holding the file, and each captured reply is that module's answer.
    static QString captureProblem(const QString& capture, const QString& port, const QString& firmware);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QProcess> m_simulator;
    std::unique_ptr<QProcess> m_secondSimulator;
};

void TestHostApp::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void TestHostApp::cleanup()
{
    for (std::unique_ptr<QProcess>* simulator : {&m_simulator, &m_secondSimulator}) {
        if (!*simulator)
            continue;
        (*simulator)->terminate();
        if (!(*simulator)->waitForFinished(StartTimeoutMs))
            (*simulator)->kill();
        (*simulator)->waitForFinished(StartTimeoutMs);
        simulator->reset();
    }
    m_folder.reset();
}

// Serves a simulated module whose port is listed in `portList` (a file in the test's folder); a second
// call starts a second module.
bool TestHostApp::startSimulator(const QStringList& arguments, const QString& portListName)
{
    const QString portList = m_folder->filePath(portListName);
    std::unique_ptr<QProcess>& simulator = m_simulator ? m_secondSimulator : m_simulator;
    simulator = std::make_unique<QProcess>();
    simulator->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A module replugged by dux-sim waits for the host's scaled pauses.
    simulator->setProcessEnvironment(hostEnvironment());
    const QString flashOut = m_folder->filePath(m_secondSimulator ? QStringLiteral("flash2") : QStringLiteral("flash"));
    simulator->start(binary("dux-sim"), QStringList{QStringLiteral("--port-file"), portList, QStringLiteral("--exit-with-parent"),
                                                    QStringLiteral("--flash-out"), flashOut}
                                            + arguments);
    if (!simulator->waitForStarted(StartTimeoutMs))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < StartTimeoutMs) {
        QFile file(portList);
        if (file.open(QIODevice::ReadOnly) && !file.readAll().trimmed().isEmpty())
            return true;
        if (simulator->waitForFinished(20))
            return false;
    }
    return false;
}

QString TestHostApp::flashDifference(const QString& firmware, int place, int modules, bool stored) const
{
    QString path = m_folder->filePath(QStringLiteral("flash"));
    if (modules > 1)
        path += QLatin1Char('.') + QString::number(place);
    const SimFlash flash = SimFlash::read(path);
    if (!flash.isValid())
        return flash.error();
    return flash.differenceFrom(firmware) + (stored ? flash.storedDifferenceFrom(firmware) : QString());
}

// The bytes of the file's whole pages, from its start, that the module's flash holds once its simulator is gone.
int TestHostApp::pagesHeld(const QString& firmware)
{
    m_simulator->terminate();
    m_simulator->waitForFinished(StartTimeoutMs);
    const SimFlash flash = SimFlash::read(m_folder->filePath(QStringLiteral("flash")));
    const FirmwareImage image = FirmwareImage::load(firmware);
    const QByteArray file = programOf(image);
    const QByteArray held = flash.bytes().mid(image.start() - int(flash.base()));
    int pages = 0;
    while ((pages + 1) * SimPageBytes <= file.size()
           && held.mid(pages * SimPageBytes, SimPageBytes) == file.mid(pages * SimPageBytes, SimPageBytes))
        ++pages;
    return pages * SimPageBytes;
}

QString TestHostApp::makeFirmware(const QString& version)
{
    const QString file = m_folder->filePath(QStringLiteral("firmware-%1.hex").arg(version));
    const int result = QProcess::execute(binary("dux-mkfirmware"), {QStringLiteral("--identifier"), version,
                                                                     QStringLiteral("--size"), QString::number(FirmwareBytes),
                                                                     QStringLiteral("--output"), file});
    return result == 0 ? file : QString();
}

QString TestHostApp::changedFirmware(const QString& firmware, const QString& change)
{
    constexpr int Elsewhere = 0x1100;
    const FirmwareImage image = FirmwareImage::load(firmware);
    QByteArray bytes = programOf(image);
    const int lastDigit = bytes.indexOf(NewFirmware) + int(qstrlen(NewFirmware)) - 1;
    const int step = change == QLatin1String("V202") ? 1 : -1;
    if (change == QLatin1String("swap")) {
        const char kept = bytes.at(0x100);
        bytes[0x100] = bytes.at(Elsewhere);
        bytes[Elsewhere] = kept;
    } else {
        bytes[lastDigit] = char(bytes.at(lastDigit) + step);
        bytes[Elsewhere] = char(bytes.at(Elsewhere) - step);
    }
    return FirmwareBuilder::writeFile(m_folder->filePath(QStringLiteral("held-%1.hex").arg(change)),
                                      FirmwareBuilder::hexOf(bytes, quint32(image.armFlashAddress() + image.start())));
}

QString TestHostApp::writeFile(const QString& name, const char* text)
{
    QFile file(m_folder->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != qint64(qstrlen(text)))
        return QString();
    return file.fileName();
}

QStringList TestHostApp::withRowFiles(QStringList arguments)
{
    for (const auto& file : RowFiles) {
        const QString name = QLatin1Char('@') + QLatin1String(file.first);
        if (arguments.contains(name))
            arguments.replaceInStrings(name, writeFile(QLatin1String(file.first) + QStringLiteral(".hex"), file.second));
    }
    const QString fifo = m_folder->filePath(QStringLiteral("fifo.hex"));
    if (arguments.contains(QStringLiteral("@fifo")) && ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0)
        arguments.replaceInStrings(QStringLiteral("@fifo"), fifo);
    return arguments.replaceInStrings(QStringLiteral("@folder"), m_folder->path());
}

QProcessEnvironment TestHostApp::hostEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DUX_HOME"), m_folder->filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("DUX_TIME_SCALE"), QLatin1String(TimeScale));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

QStringList TestHostApp::updateArguments(const QString& firmware) const
{
    return QStringList{QStringLiteral("--headless"), QStringLiteral("--port-file"), m_folder->filePath(QStringLiteral("ports")),
                       QStringLiteral("--file"), firmware, QStringLiteral("--plugins"), QLatin1String(DUX_PLUGIN_DIR),
                       QStringLiteral("--timeout"), QString::number(UpdateTimeoutSeconds)}
        + QuickSearch;
}

Run TestHostApp::runHost(const QStringList& arguments)
{
    QProcess host;
    host.setProcessEnvironment(hostEnvironment());
    QElapsedTimer clock;
    clock.start();
    host.start(binary("dux-host"), arguments);
    Run run;
    if (!host.waitForStarted(StartTimeoutMs) || !host.waitForFinished(HostTimeoutMs)) {
        host.kill();
        host.waitForFinished(StartTimeoutMs);
        return run;
    }
    run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    run.out = QString::fromLocal8Bit(host.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = QString::fromLocal8Bit(host.readAllStandardError());
    run.ms = clock.elapsed();
    return run;
}

QString TestHostApp::captureProblem(const QString& capture, const QString& port, const QString& firmware)
{
    CaptureReader reader;
    if (!reader.read(capture))
        return reader.errorString();
    QList<CaptureRecord> records;
    for (const CaptureRecord& record : reader.records()) {
        if (record.port == port)
            records.append(record);
    }
    if (records.isEmpty() || records.first().event != CaptureRecord::Event::Open || records.first().dataRate() != LinkDataRate)
        return QStringLiteral("%1 does not start with its opening at %2 baud").arg(port).arg(LinkDataRate);
    if (records.last().event != CaptureRecord::Event::Close)
        return QStringLiteral("%1 does not end with its closing").arg(port);
    const QByteArray key = QStringLiteral("%1/DUX1234/id1").arg(port).toUtf8();
    if (std::none_of(records.cbegin(), records.cend(), [&key](const CaptureRecord& record) {
            return record.event == CaptureRecord::Event::Module && record.payload == key;
        }))
        return QStringLiteral("the module %1 is not noted").arg(QString::fromUtf8(key));
    SimulatedModule module;
    DuxlFrameDecoder toModule;
    DuxlFrameDecoder toHost;
    // The module's answer to the latest request of each sequence number.
    QHash<int, QString> answers;
    int answered = 0;
    int replies = 0;
    for (const CaptureRecord& record : qAsConst(records)) {
        if (record.event != CaptureRecord::Event::Data)
            continue;
        const bool request = record.direction == CaptureRecord::Direction::HostToModule;
        DuxlFrameDecoder& decoder = request ? toModule : toHost;
        decoder.append(record.payload);
        DuxlFrame frame;
        for (DuxlFrameDecoder::Result result; (result = decoder.next(&frame)) != DuxlFrameDecoder::Result::NeedMore;) {
            if (result == DuxlFrameDecoder::Result::Corrupt)
                return QStringLiteral("a corrupt frame on %1").arg(port);
            const int sequence = frame.kind() == DuxlFrame::Kind::Window ? -1 : frame.sequence();
            if (request) {
                answers.insert(sequence, answerOf(&module, frame));
                answered += answers.value(sequence).isEmpty() ? 0 : 1;
            } else if (answers.value(sequence) != replyText(frame)) {
                return QStringLiteral("captured reply %1 is not the module's answer %2").arg(replyText(frame), answers.value(sequence));
            } else {
                ++replies;
            }
        }
    }
    if (replies != answered)
        return QStringLiteral("%1 replies captured, %2 expected").arg(replies).arg(answered);
    const FirmwareImage image = FirmwareImage::load(firmware);
    const QByteArray program = programOf(image);
    if (module.flash().mid(image.armFlashAddress() + image.start(), image.size()) != program)
        return QStringLiteral("the captured requests do not write the file (%1 replies)").arg(replies);
    return QString();
}

QString TestHostApp::pluginFolderWithBrokenPlugin(bool withUpdatePlugin)
{
    const QString folder = m_folder->filePath(QStringLiteral("plugins"));
    QDir().mkpath(folder);
    QFile broken(QDir(folder).filePath(QStringLiteral("libbroken.so")));
    if (!broken.open(QIODevice::WriteOnly) || broken.write(QByteArray(4096, 'x')) != 4096)
        return QString();
    broken.close();
    if (withUpdatePlugin) {
        const QString plugin = QDir(QLatin1String(DUX_PLUGIN_DIR)).filePath(QStringLiteral("libfirmwareupdate.so"));
        if (!QFile::link(plugin, QDir(folder).filePath(QStringLiteral("libfirmwareupdate.so"))))
            return QString();
    }
    return folder;
}

// A module of type 7342 (its bootloader takes the page-number scheme), paced like a fast serial line.
void TestHostApp::headlessUpdate()
{
    const QString newFirmware = QStringLiteral("7342V201");
    const QString firmware = makeFirmware(newFirmware);
    QVERIFY(!firmware.isEmpty());
    // Its firmware version holds a control character, shown as a visible escape.
    QVERIFY(startSimulator({QStringLiteral("--type"), QStringLiteral("7342"), QStringLiteral("--baud"),
                            QStringLiteral("460800"), QStringLiteral("--firmware"), QStringLiteral("7342V1\x07")}));
    // -v: every history line, with the time it appeared.
    const Run run = runHost(updateArguments(firmware) << QStringLiteral("-v"));
    QVERIFY2(run.exitCode == 0, qPrintable(run.out.mid(qMax(0, run.out.size() - 5)).join(QLatin1Char('\n'))));
    QVERIFY(run.out.size() > 3);
    const QString moduleKey = QStringLiteral("ttySIM0/DUX7342/id1");
    QCOMPARE(run.out.first(), QStringLiteral("Updating %1 (firmware 7342V1\\x07) with firmware-%2.hex (firmware %2)")
                                  .arg(moduleKey, newFirmware));
    const QRegularExpressionMatch closing = UpdatedLine.match(run.out.last());
    QVERIFY2(closing.hasMatch(), qPrintable(run.out.last()));
    QCOMPARE(closing.captured(1), moduleKey);
    QCOMPARE(closing.captured(2), newFirmware);
    QCOMPARE(closing.captured(3), QStringLiteral("6,000"));
    // A lone update keeps as many words in flight as dux-sim's module takes by default.
    QCOMPARE(closing.captured(4), QStringLiteral("4"));
    QVERIFY2(flashDifference(firmware).isEmpty(), qPrintable(flashDifference(firmware)));

    const QStringList history = run.out.mid(1, run.out.size() - 2);
    for (const QString& line : history)
        QVERIFY2(HistoryLine.match(line).hasMatch(), qPrintable(line));
    const QString text = history.join(QLatin1Char('\n'));
    QVERIFY(text.contains(QStringLiteral("] Firmwareupdate started @") + moduleKey));
    QVERIFY(text.contains(QLatin1String("] Module-CheckSum: ")));
    QVERIFY(text.contains(QLatin1String("] Written page at address: 0x")));
    QVERIFY(text.contains(QLatin1String("] Update completed.")));
    // Without -vv the plug-in's echo of its history and Qt's debug output stay off stderr.
    QVERIFY2(!run.err.contains(QLatin1String("handleDebugMessage")) && !run.err.contains(QLatin1String("FirmwareUpdate::")),
             qPrintable(run.err));

    // The completion keeps a copy of the file in the local pool.
    QVERIFY(QFile::exists(m_folder->filePath(QStringLiteral("Firmware/firmware-%1.hex").arg(newFirmware))));
}

using FlashChange = std::function<void(QByteArray&)>;
Q_DECLARE_METATYPE(FlashChange)

void TestHostApp::flashDecidesTheVerdict_data()
{
    // What the module holds and runs is firmware A (16 KiB, 1234V300); the file is A changed by `change`.
    // The flash after the run, read from the simulated module itself, is the verdict's judge.
    QTest::addColumn<FlashChange>("change");
    QTest::addColumn<QString>("running"); // what the module answers before its bootloader entry
    QTest::addColumn<QStringList>("hostArguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("checksumRequests"); // 203 requests the run sent
    QTest::addColumn<bool>("holdsFile"); // the flash after the run holds the file; else what it held before
    QTest::addColumn<QString>("differing"); // a verify's differing pages, as the JSON names them
    const FlashChange same = [](QByteArray&) {};
    const auto exchange = [](int first, int second) {
        return FlashChange([=](QByteArray& image) {
            const char kept = image.at(first);
            image[first] = image.at(second);
            image[second] = kept;
        });
    };
    const auto upAndDown = [](int up, int down) {
        return FlashChange([=](QByteArray& image) {
            image[up] = char(image.at(up) + 1);
            image[down] = char(image.at(down) - 1);
        });
    };
    const QStringList ifChanged{QStringLiteral("--if-changed"), QStringLiteral("-v")};
    // 64 pages of 256 bytes: the whole sum, 64 page sums (the last page's running sum is the whole sum's).
    QTest::newRow("if changed, the module holds the file")
        << same << "1234V300" << ifChanged << 0 << "skipped" << 64 << true << "";
    // The whole sum stays, the running version too: the page sums tell.
    QTest::newRow("if changed, two bytes exchanged across pages")
        << exchange(0x180, 0x3000) << "1234V300" << ifChanged << 0 << "updated" << 65 << true << "";
    // The file's identifier is another: updated without a sum read before the erase (one 203: the verify's).
    QTest::newRow("if changed, +1/-1 making 1234V301")
        << upAndDown(FirmwareBuilder::IdentifierOffset + 7, 0x2000) << "1234V300" << ifChanged << 0 << "updated" << 1
        << true << "";
    QTest::newRow("if changed, -1/+1 making 1234V200 (a downgrade)")
        << upAndDown(0x2000, FirmwareBuilder::IdentifierOffset + 5) << "1234V300" << ifChanged << 0 << "updated" << 1
        << true << "";
    // The flash holds the file, but the module ran something else before the entry: it is updated.
    QTest::newRow("if changed, the flash holds the file, the module runs another")
        << same << "1234V299" << ifChanged << 0 << "updated" << 1 << true << "";
    // --verify writes nothing, whatever the module runs: the sums alone decide, and the flash stays as it was.
    const QStringList verify{QStringLiteral("--verify"), QStringLiteral("-v")};
    QTest::newRow("verify, the module holds the file") << same << "1234V300" << verify << 0 << "verified" << 64
                                                       << true << "";
    QTest::newRow("verify, two bytes exchanged across pages")
        << exchange(0x180, 0x3000) << "1234V300" << verify << 1 << "differs" << 64 << false
        << "0x08000100,0x08003000";
    QTest::newRow("verify, +1/-1 making 1234V301")
        << upAndDown(FirmwareBuilder::IdentifierOffset + 7, 0x2000) << "1234V300" << verify << 1 << "differs" << 64
        << false << "0x08000100,0x08002000";
    // The one change sums cannot see: it is taken for the file.
    QTest::newRow("verify, two bytes exchanged within a page (the blind spot)")
        << exchange(0x180, 0x1F0) << "1234V300" << verify << 0 << "verified" << 64 << false << "";
    QTest::newRow("verify, another module type")
        << same << "4321V300" << verify << 2 << "not started" << 0 << true << "";
    // --read-back right after an update of the file (whose verify asks one sum): one request a byte, and
    // one for the running sum before a range that does not start at the flash base.
    const auto readBack = [](const QString& range) {
        QStringList arguments{QStringLiteral("--read-back"), QStringLiteral("@folder/back.hex"), QStringLiteral("-v")};
        if (!range.isEmpty())
            arguments << QStringLiteral("--range") << range;
        return arguments;
    };
    QTest::newRow("read back, a range across two pages")
        << exchange(0x180, 0x3000) << "1234V300" << readBack(QStringLiteral("0x080000F0:0x08000210")) << 0 << "read back"
        << 1 + 0x120 + 1 << true << "";
    QTest::newRow("read back, the memory the module states")
        << exchange(0x180, 0x3000) << "1234V300" << readBack(QString()) << 0 << "read back" << 1 + 0x4000 << true << "";
    QTest::newRow("read back, a range beyond the memory")
        << same << "1234V300" << readBack(QStringLiteral("0x08003F00:0x08004100")) << 1 << "failed" << 1 << true << "";
}

void TestHostApp::flashDecidesTheVerdict()
{
    QFETCH(FlashChange, change);
    QFETCH(QString, running);
    QFETCH(QStringList, hostArguments);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    QFETCH(int, checksumRequests);
    QFETCH(bool, holdsFile);
    QFETCH(QString, differing);

    constexpr int ImageBytes = 16 * 1024;
    constexpr int PageBytes = 256;
    const QByteArray held = FirmwareBuilder::firmwareImage("1234V300", ImageBytes);
    QByteArray wanted = held;
    change(wanted);
    const QString firmware = FirmwareBuilder::writeFile(m_folder->filePath(QStringLiteral("wanted.hex")),
                                                        FirmwareBuilder::hexOf(wanted));
    PtyModule module(DUXLConnectionInterface::Serial, QStringLiteral("ttySIM"), m_folder->filePath(QStringLiteral("ports")));
    QVERIFY(module.isServing());
    module.run([&](SimulatedModule* simulated, ModuleServer*) {
        simulated->setFlashBase(FirmwareBuilder::FlashBase);
        simulated->setPageSize(PageBytes);
        // The memory the module states is the file's size: a read-back of all of it stays short.
        simulated->setFlashSize(ImageBytes);
        simulated->loadFlash(FirmwareBuilder::FlashBase, held);
        simulated->setFirmwareVersion(running);
    });

    const bool readsBack = hostArguments.contains(QLatin1String("--read-back"));
    // What is read back is what was just written.
    if (readsBack)
        QCOMPARE(runHost(updateArguments(firmware)).exitCode, 0);
    const QString backFile = m_folder->filePath(QStringLiteral("back.hex"));
    const Run run = runHost(updateArguments(firmware) + hostArguments.replaceInStrings(QStringLiteral("@folder"), m_folder->path())
                            << QStringLiteral("--json"));
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(!run.out.isEmpty(), qPrintable(run.err));
    const QJsonObject report = QJsonDocument::fromJson(run.out.last().toUtf8()).object();
    QVERIFY2(report.value(QLatin1String("result")).toString() == result, qPrintable(run.out.last() + run.err));
    QStringList pages;
    for (const QJsonValue page : report.value(QLatin1String("differingPages")).toArray())
        pages << page.toString();
    QCOMPARE(pages.join(QLatin1Char(',')), differing);
    // Only an update that wrote the module says it runs new firmware.
    QCOMPARE(run.err.contains(QLatin1String("Module state: runs its new firmware.")), result == QLatin1String("updated"));
    // A verify or a read-back is no update: nothing is recorded of it (but the update before a read-back).
    const Run history = runHost({QStringLiteral("--history"), QStringLiteral("--json")});
    const QJsonArray kept = QJsonDocument::fromJson(history.out.join(QLatin1Char('\n')).toUtf8()).array();
    QCOMPARE(kept.size(), hostArguments.contains(QLatin1String("--verify")) ? 0 : 1);
    QByteArray flash;
    int sums = 0;
    module.run([&](SimulatedModule* simulated, ModuleServer*) {
        flash = simulated->flash().left(ImageBytes);
        sums = simulated->requestCount(Bootloader::ReadChecksumCommand);
    });
    // Byte for byte: whatever the tool says, the module must end up holding the file.
    QVERIFY2(flash == (holdsFile ? wanted : held), "the flash does not hold what it must");
    if (readsBack) {
        // The file holds the flash of the range, written as our writer writes it; a failed read-back none.
        const int range = hostArguments.indexOf(QLatin1String("--range")) + 1;
        const QStringList bounds = range > 0 ? hostArguments.at(range).split(QLatin1Char(':'))
                                             : QStringList{QString::number(FirmwareBuilder::FlashBase),
                                                           QString::number(FirmwareBuilder::FlashBase + ImageBytes)};
        const quint32 first = bounds.at(0).toUInt(nullptr, 0);
        const int length = int(bounds.at(1).toUInt(nullptr, 0) - first);
        // How far it is, every 4096 bytes but at the end.
        const QRegularExpression toGo(QStringLiteral("\\] Read back \\d+ of %1 bytes, \\d+:\\d\\d to go\\n").arg(length));
        QCOMPARE(int(run.err.count(toGo)), exitCode == 0 ? (length - 1) / 4096 : 0);
        QFile back(backFile);
        QCOMPARE(back.open(QIODevice::ReadOnly), exitCode == 0);
        if (exitCode == 0)
            QCOMPARE(back.readAll(), FirmwareBuilder::hexOf(flash.mid(int(first - FirmwareBuilder::FlashBase), length), first));
    }
    QCOMPARE(sums, checksumRequests);
}

void TestHostApp::resumeIsJudgedByTheFlash_data()
{
    // A first update of the file (or of `firstIdentifier`'s) is cut short, or the flash starts as the file
    // shaped by `shape`; then the file is updated again. The flash dux-sim writes at the restart judges.
    QTest::addColumn<QStringList>("simulatorArguments");
    QTest::addColumn<QString>("identifier"); // of the file
    // "kill": dux-host killed once `marker` is in its history; "port gone": the module's port goes (the
    // simulator's fault), then a power cycle brings it back; "flash": no first update.
    QTest::addColumn<QString>("interrupt");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("firstIdentifier"); // of the first update's file; empty: the same file
    QTest::addColumn<FlashChange>("shape");
    QTest::addColumn<QStringList>("hostArguments");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("granule"); // a resume goes on at a multiple of it
    QTest::addColumn<int>("point"); // where it goes on; -1: wherever the interrupt left it
    const QStringList pageBuffer{QStringLiteral("--page-size"), QStringLiteral("256")};
    const QStringList pageNumber = pageBuffer + QStringList{QStringLiteral("--type"), QLatin1String(PageNumberType)};
    const QStringList paced{QStringLiteral("--baud"), QString::number(LinkDataRate)};
    const QStringList portGone{QStringLiteral("--fault"), QStringLiteral("port-vanishes@write:700")};
    const QString pageNumberFirmware = QLatin1String(PageNumberType) + QStringLiteral("V201");
    const FlashChange none = [](QByteArray&) {};
    const auto erasedFrom = [](int offset, int changed) {
        return FlashChange([=](QByteArray& flash) {
            flash.replace(offset, flash.size() - offset, QByteArray(flash.size() - offset, char(0xFF)));
            if (changed >= 0)
                flash[changed] = char(flash.at(changed) ^ 0x5A);
        });
    };
    const QStringList resume{QStringLiteral("--resume")};
    // The records of the first update make the second one look for where to go on. A page-number bootloader
    // counts its pages from 16, and its history names them so: 0x1800 is the ninth page of 256 bytes.
    QTest::newRow("killed, page buffer") << pageBuffer + paced << NewFirmware << "kill" << "] Writing page at address: 0x800"
                                         << "" << none << QStringList() << "resumed" << 256 << -1;
    QTest::newRow("killed, page number") << pageNumber + paced << pageNumberFirmware << "kill"
                                         << "] Written page at address: 0x1800" << "" << none << QStringList() << "resumed"
                                         << 4 << -1;
    QTest::newRow("port gone, power cycled, page buffer") << pageBuffer + portGone << NewFirmware << "port gone" << ""
                                                          << "" << none << QStringList() << "resumed" << 256 << -1;
    QTest::newRow("port gone, power cycled, page number") << pageNumber + portGone << pageNumberFirmware << "port gone"
                                                          << "" << "" << none << QStringList() << "resumed" << 4 << -1;
    // The last record is another file's: whatever the flash holds, it is erased.
    QTest::newRow("killed, another file") << pageBuffer + paced << NewFirmware << "kill"
                                          << "] Writing page at address: 0x800" << "1234V202" << none << QStringList()
                                          << "updated" << 0 << -1;
    QTest::newRow("flash holds a prefix, resume asked") << pageBuffer << NewFirmware << "flash" << "" << ""
                                                        << erasedFrom(0x800, -1) << resume << "resumed" << 256 << 0x800;
    QTest::newRow("flash holds a prefix, page number, resume asked")
        << pageNumber << pageNumberFirmware << "flash" << "" << "" << erasedFrom(0x8C4, -1) << resume << "resumed" << 4
        << 0x8C4;
    // The page buffer programs whole pages: a page written in part is erased, not written on.
    QTest::newRow("page buffer, a page written in part, resume asked")
        << pageBuffer << NewFirmware << "flash" << "" << "" << erasedFrom(0x8C4, -1) << resume << "updated" << 0 << -1;
    // Nothing asks for a resume: the dialogue is the ordinary one.
    QTest::newRow("flash holds a prefix, nothing asks") << pageBuffer << NewFirmware << "flash" << "" << ""
                                                        << erasedFrom(0x800, -1) << QStringList() << "updated" << 0 << -1;
    QTest::newRow("a stale page in the prefix") << pageBuffer << NewFirmware << "flash" << "" << ""
                                                << erasedFrom(0x800, 0x300) << resume << "updated" << 0 << -1;
    QTest::newRow("a byte after the file not erased") << pageBuffer << NewFirmware << "flash" << "" << ""
                                                      << erasedFrom(0x800, FirmwareBytes + 0x10) << resume << "updated"
                                                      << 0 << -1;
}

void TestHostApp::resumeIsJudgedByTheFlash()
{
    QFETCH(QStringList, simulatorArguments);
    QFETCH(QString, identifier);
    QFETCH(QString, interrupt);
    QFETCH(QString, marker);
    QFETCH(QString, firstIdentifier);
    QFETCH(FlashChange, shape);
    QFETCH(QStringList, hostArguments);
    QFETCH(QString, result);
    QFETCH(int, granule);
    QFETCH(int, point);

    const QString firmware = makeFirmware(identifier);
    const QString first = firstIdentifier.isEmpty() ? firmware : makeFirmware(firstIdentifier);
    if (interrupt == QLatin1String("flash")) {
        const FirmwareImage image = FirmwareImage::load(firmware);
        QByteArray flash = programOf(image)
            + QByteArray(0x100, char(0xFF));
        shape(flash);
        const QString flashImage = m_folder->filePath(QStringLiteral("flash-image.hex"));
        QVERIFY(!FirmwareBuilder::writeFile(flashImage, FirmwareBuilder::hexOf(flash, 0)).isEmpty());
        simulatorArguments << QStringLiteral("--flash-image") << flashImage;
    }
    QVERIFY(startSimulator(simulatorArguments));
    if (interrupt == QLatin1String("kill")) {
        QProcess host;
        host.setProcessEnvironment(hostEnvironment());
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(binary("dux-host"), updateArguments(first) << QStringLiteral("-v"));
        QVERIFY(host.waitForStarted(StartTimeoutMs));
        QByteArray out;
        while (!out.contains(marker.toUtf8()) && host.waitForReadyRead(StartTimeoutMs))
            out += host.readAll();
        QVERIFY2(out.contains(marker.toUtf8()), out.constData());
        host.kill();
        QVERIFY(host.waitForFinished(StartTimeoutMs));
    } else if (interrupt == QLatin1String("port gone")) {
        const Run cut = runHost(updateArguments(first));
        QCOMPARE(cut.exitCode, 1);
        QVERIFY2(cut.out.join(QLatin1Char('\n')).contains(QLatin1String("failed in the write phase")), qPrintable(cut.err));
        const QString ports = m_folder->filePath(QStringLiteral("ports"));
        QFile::remove(ports);
        ::kill(pid_t(m_simulator->processId()), SIGUSR1);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ports).size() > 0, StartTimeoutMs);
    }

    const Run run = runHost(updateArguments(firmware) + hostArguments << QStringLiteral("-v") << QStringLiteral("--json"));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(!run.out.isEmpty(), qPrintable(run.err));
    QCOMPARE(QJsonDocument::fromJson(run.out.last().toUtf8()).object().value(QLatin1String("result")).toString(), result);
    // Byte for byte, and the size and checksum stored: whatever the tool says.
    const QString difference = flashDifference(firmware);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    const QRegularExpressionMatch resumed =
        QRegularExpression(QStringLiteral("\\] Resuming at 0x([0-9a-f]+): (\\d+) of %1 bytes already in place\\n").arg(FirmwareBytes))
            .match(run.err);
    QCOMPARE(resumed.hasMatch(), result == QLatin1String("resumed"));
    QCOMPARE(run.err.contains(QLatin1String("] Erasing...\n")), !resumed.hasMatch());
    if (!resumed.hasMatch())
        return;
    const int inPlace = resumed.captured(2).toInt();
    QCOMPARE(resumed.captured(1).toInt(nullptr, 16), inPlace);
    QVERIFY2(inPlace > 0 && inPlace < FirmwareBytes && inPlace % granule == 0, qPrintable(resumed.captured(0)));
    if (point >= 0)
        QCOMPARE(inPlace, point);
    QVERIFY2(run.err.contains(QStringLiteral("\nResumed ttySIM0/DUX%1/id1 to %2: ").arg(identifier.left(4), identifier)),
             qPrintable(run.err.right(300)));
}

void TestHostApp::generatedFilesAreTold_data()
{
    // A module's flash and a file that differs from it, one pair of each family that page sums can tell
    // (the blind spot has its row above); the benchmark bench_verdicts runs a thousand of them.
    QTest::addColumn<int>("family");
    QTest::addColumn<QString>("mode");
    for (const FlashVariants::Family family : FlashVariants::families()) {
        if (FlashVariants::isBlindSpot(family))
            continue;
        for (const char* mode : {"--verify", "--if-changed"})
            QTest::addRow("%s, %s", mode, qPrintable(FlashVariants::name(family))) << int(family) << QString::fromLatin1(mode);
    }
}

void TestHostApp::generatedFilesAreTold()
{
    QFETCH(int, family);
    QFETCH(QString, mode);
    constexpr quint32 Seed = 30;
    const FlashVariants::Case pair =
        FlashVariants::make(FlashVariants::Family(family), Seed, FlashVariants::FileBytes, FlashVariants::PageBytes);
    const QString held = FirmwareBuilder::writeFile(m_folder->filePath(QStringLiteral("held.hex")), FirmwareBuilder::hexOf(pair.held));
    const QString file = FirmwareBuilder::writeFile(m_folder->filePath(QStringLiteral("file.hex")), FirmwareBuilder::hexOf(pair.file));
    QVERIFY(startSimulator(FlashVariants::simulatorArguments(pair, held)));
    const Run run = runHost(updateArguments(file) << mode << QStringLiteral("--json"));
    QVERIFY2(!run.out.isEmpty(), qPrintable(run.err));
    const QString result = QJsonDocument::fromJson(run.out.last().toUtf8()).object().value(QLatin1String("result")).toString();
    // The flash at the module's restart is the judge: a verdict that it holds the file must be true.
    if (result == QLatin1String("verified") || result == QLatin1String("skipped"))
        QVERIFY2(flashDifference(file, 0, 1, false).isEmpty(),
                 qPrintable(QStringLiteral("false verdict \"%1\" (%2): %3").arg(result, pair.change, flashDifference(file, 0, 1, false))));
    const bool verify = mode == QLatin1String("--verify");
    QCOMPARE(result, verify ? QStringLiteral("differs") : QStringLiteral("updated"));
    QCOMPARE(run.exitCode, verify ? 1 : 0);
    // A verify leaves the flash as it was; an update has it hold the file, its size and checksum stored.
    const QString difference = flashDifference(verify ? held : file, 0, 1, !verify);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestHostApp::headlessEndIsReported_data()
{
    QTest::addColumn<QStringList>("simulatorArguments");
    QTest::addColumn<QStringList>("hostArguments");
    QTest::addColumn<int>("timeoutSeconds");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("state"); // as the module was found after the run, or what a skipped one runs; empty: not checked
    // The result of the update's record in the local file, its failure the run's; none: nothing recorded,
    // or it waits in the spool of the --records server.
    QTest::addColumn<QString>("recorded");
    const QStringList verbose{QStringLiteral("-v")};
    // -v: the history goes to stderr beside the JSON, which stays alone on stdout.
    QTest::newRow("updated, -v") << QStringList() << verbose << UpdateTimeoutSeconds << 0 << "updated" << "reconnect"
                                 << "" << "" << "updated";
    // A module that comes back under new ports: the expected re-plug is no error, and -q says nothing of it.
    QTest::newRow("USB-like link, -q") << QStringList{QStringLiteral("--link"), QStringLiteral("usb"),
                                                      QStringLiteral("--reconnect-ms"), QStringLiteral("150")}
                                       << QStringList{QStringLiteral("-q")} << UpdateTimeoutSeconds << 0 << "updated"
                                       << "restart" << "" << "" << "updated";
    // Found in its bootloader: no entry; the run ends when the module is back in its firmware under a new port.
    QTest::newRow("usb-found-in-bootloader") << QStringList{QStringLiteral("--link"), QStringLiteral("usb"),
                                                            QStringLiteral("--reconnect-ms"), QStringLiteral("150"),
                                                            QStringLiteral("--start-in-bootloader")}
                                             << QStringList() << UpdateTimeoutSeconds << 0 << "updated" << "restart"
                                             << "" << "" << "updated";
    // --log keeps the whole history and the closing line whatever -q, after what an earlier run left there.
    const QStringList logged{QStringLiteral("--log"), QStringLiteral("@folder/run.log")};
    QTest::newRow("updated, -q, logged") << QStringList() << QStringList{QStringLiteral("-q")} + logged << UpdateTimeoutSeconds
                                         << 0 << "updated" << "reconnect" << "" << "" << "updated";
    QTest::newRow("USB-like link") << QStringList{QStringLiteral("--link"), QStringLiteral("usb"),
                                                  QStringLiteral("--reconnect-ms"), QStringLiteral("150")}
                                   << QStringList() << UpdateTimeoutSeconds << 0 << "updated" << "restart" << "" << ""
                                   << "updated";
    // Refused on the running firmware's answer, before the bootloader entry: the module was not touched.
    QTest::newRow("other module type") << QStringList{QStringLiteral("--type"), QStringLiteral("4321")} << verbose
                                       << UpdateTimeoutSeconds << 2 << "not started" << ""
                                       << "Module (4321V101) and Firmware (1234V201) do not match!" << ""
                                       << "not started";
    // The window's picture during the write, as ./dux screenshot takes it.
    QTest::newRow("window picture") << QStringList() << QStringList{QStringLiteral("--screenshot"), QStringLiteral("@folder/window.png")}
                                    << UpdateTimeoutSeconds << 0 << "updated" << "reconnect" << "" << "" << "updated";
    // --if-changed: a module whose flash holds the file is restarted without an erase; one that does not is updated.
    const QStringList ifChanged{QStringLiteral("--if-changed"), QStringLiteral("-v")};
    QTest::newRow("if changed, module holds the file")
        << QStringList{QStringLiteral("--flash-image"), QStringLiteral("@firmware"), QStringLiteral("--firmware"),
                       QLatin1String(NewFirmware)}
        << ifChanged
        << UpdateTimeoutSeconds << 0 << "skipped" << "reconnect" << ""
        << QStringLiteral("it already runs %1").arg(QLatin1String(NewFirmware)) << "skipped";
    // Every byte both ways goes to the capture, with a window and without.
    const QStringList capture{QStringLiteral("--capture"), QStringLiteral("@folder/wire.pcap")};
    QTest::newRow("captured") << QStringList() << capture + QStringList{QStringLiteral("--window"), QStringLiteral("1")}
                                        << UpdateTimeoutSeconds << 0 << "updated" << "reconnect" << "" << "" << "updated";
    QTest::newRow("captured-windowed") << QStringList() << capture << UpdateTimeoutSeconds << 0 << "updated"
                                      << "reconnect" << "" << "" << "updated";
    // The module's flash sums to the file's checksum, but holds something else: updated, never skipped.
    QTest::newRow("if changed, flash with two bytes exchanged across pages")
        << QStringList{QStringLiteral("--flash-image"), QStringLiteral("@held-swap"), QStringLiteral("--firmware"),
                       QLatin1String(NewFirmware)}
        << ifChanged << UpdateTimeoutSeconds << 0 << "updated" << "reconnect" << "" << "" << "updated";
    QTest::newRow("if changed, the module runs 1234V200, the same sum")
        << QStringList{QStringLiteral("--flash-image"), QStringLiteral("@held-V200"), QStringLiteral("--firmware"),
                       QStringLiteral("1234V200")}
        << ifChanged << UpdateTimeoutSeconds << 0 << "updated" << "reconnect" << "" << "" << "updated";
    QTest::newRow("if changed, the module runs 1234V202 (a downgrade), the same sum")
        << QStringList{QStringLiteral("--flash-image"), QStringLiteral("@held-V202"), QStringLiteral("--firmware"),
                       QStringLiteral("1234V202")}
        << ifChanged << UpdateTimeoutSeconds << 0 << "updated" << "reconnect" << "" << "" << "updated";
    QTest::newRow("if changed, module erased") << QStringList() << ifChanged << UpdateTimeoutSeconds << 0 << "updated"
                                               << "reconnect" << "" << "" << "updated";
    // The plan only: nothing is sent, the module keeps its firmware, and no update is recorded.
    QTest::newRow("dry run") << QStringList() << QStringList{QStringLiteral("--dry-run")} << UpdateTimeoutSeconds << 0
                             << "planned" << "" << "" << "" << "";
    QTest::newRow("dry run, other module type") << QStringList{QStringLiteral("--type"), QStringLiteral("4321")}
                                                << QStringList{QStringLiteral("--dry-run")} << UpdateTimeoutSeconds << 2
                                                << "not started" << "" << "do not match!" << "" << "";
    // dux-host gives up 10 s after the bootloader-entry command, and asks the module where it is: still
    // in its firmware when it ignored the command, in its bootloader when it came too late for the
    // tool's one look (1.5 s silent, the look after 0.25 s at this time scale).
    const QString notFound = QStringLiteral("the module was not found in its bootloader 10 s after the bootloader-entry command");
    QTest::newRow("entry command lost") << QStringList{QStringLiteral("--fail"), QStringLiteral("no-reply:242")} << verbose
                                        << UpdateTimeoutSeconds << 1 << "failed" << "entry" << notFound
                                        << "the module runs its firmware 1234V101; run the update again" << "failed";
    QTest::newRow("slow restart at the entry")
        << QStringList{QStringLiteral("--fault"), QStringLiteral("slow-restart@entry")} << verbose
        << UpdateTimeoutSeconds << 1 << "failed" << "entry" << notFound
        << "the module is in its bootloader, its firmware not yet erased; run the update again" << "failed";
    // The step's fixed text, then the reason the link gave, in the output and in the record alike.
    QTest::newRow("refused words in the write phase")
        << QStringList{QStringLiteral("--fault"), QStringLiteral("error-status@write:*")} << verbose
        << UpdateTimeoutSeconds << 1 << "failed" << "write"
        << "Programming error (1): The module refused the request with status 4"
        << "the module stays in its bootloader with no firmware; run the update again" << "failed";
    // A verify erases nothing: back in its bootloader after the restart, the module still holds what it held.
    QTest::newRow("verify-back-in-bootloader")
        << QStringList{QStringLiteral("--flash-image"), QStringLiteral("@firmware"), QStringLiteral("--firmware"),
                       QLatin1String(NewFirmware), QStringLiteral("--fault"), QStringLiteral("bootloader-restart@restart")}
        << QStringList{QStringLiteral("--verify"), QStringLiteral("-v")} << UpdateTimeoutSeconds << 1 << "failed" << "reconnect"
        << "Reconnection failed" << "the module is in its bootloader, its firmware not yet erased; run the update again" << "";
    // The module stops answering, while a request holds the host's GUI thread: nothing tells its state.
    const QString unknown = QStringLiteral("state unknown: check with --list");
    // -v: the printed history says why the Cancel that follows came (the erase keeps the event loop going).
    QTest::newRow("stall in the erase phase, -v") << QStringList{QStringLiteral("--fault"), QStringLiteral("stall@erase")}
                                                  << verbose << 3 << 1 << "timed out" << "erase" << "timed out after 3 s"
                                              << unknown << "failed";
    QTest::newRow("stall in the write phase") << QStringList{QStringLiteral("--fault"), QStringLiteral("stall@write")}
                                              << QStringList() << 3 << 1 << "timed out" << "write" << "timed out after 3 s"
                                              << unknown << "failed";
    // Two pages written before the stall: what the result says was written is what the module holds.
    QTest::newRow("stall-after-two-pages") << QStringList{QStringLiteral("--fault"), QStringLiteral("stall@write:600")}
                                           << QStringList() << 10 << 1 << "timed out" << "write" << "timed out after 10 s"
                                           << unknown << "failed";
    // The log says why the update was cancelled, also without -v.
    QTest::newRow("stall in the write phase, logged") << QStringList{QStringLiteral("--fault"), QStringLiteral("stall@write")}
                                                      << logged << 3 << 1 << "timed out" << "write" << "timed out after 3 s"
                                                      << unknown << "failed";
    // A bootloader that cannot store attributes gets size and checksum as flash words of their own, in
    // either scheme and whatever its page size; the module holds them as it holds the program.
    for (const char* type : {"1234", PageNumberType}) {
        for (const char* pageSize : {"256", "512", "1024", "2048"}) {
            const bool byPageNumber = qstrcmp(type, PageNumberType) == 0;
            QTest::newRow(qPrintable(QStringLiteral("store fallback, %1, %2-byte pages")
                                         .arg(byPageNumber ? QStringLiteral("page number") : QStringLiteral("page buffer"),
                                              QLatin1String(pageSize))))
                << QStringList{QStringLiteral("--fail"), QStringLiteral("status2-on-208"), QStringLiteral("--page-size"),
                               QLatin1String(pageSize), QStringLiteral("--type"), QLatin1String(type)}
                << QStringList() << UpdateTimeoutSeconds << 0 << "updated" << "reconnect" << "" << "" << "updated";
        }
    }
    // Their replies count whatever their status: only a missing, corrupt or other command's reply fails them.
    QTest::newRow("store fallback, page buffer, status 7 to the page command")
        << QStringList{QStringLiteral("--fail"), QStringLiteral("status2-on-208"), QStringLiteral("--fault"),
                       QStringLiteral("unexpected-status@store:4")}
        << QStringList() << UpdateTimeoutSeconds << 0 << "updated" << "reconnect" << "" << "" << "updated";
    QTest::newRow("store fallback, page number, status 7 to the size word")
        << QStringList{QStringLiteral("--fail"), QStringLiteral("status2-on-208"), QStringLiteral("--fault"),
                       QStringLiteral("unexpected-status@store:2"), QStringLiteral("--type"), QLatin1String(PageNumberType)}
        << QStringList() << UpdateTimeoutSeconds << 0 << "updated" << "reconnect" << "" << "" << "updated";
    // A corrupt reply in the window: the write goes on one word at a time, and says so.
    QTest::newRow("window falls back") << QStringList{QStringLiteral("--fault"), QStringLiteral("corrupt-frame@write:6")}
                                       << QStringList() << UpdateTimeoutSeconds << 0 << "updated" << "reconnect" << ""
                                       << "" << "updated";
    // At 100 baud the plug-in's look at the module, as its update is set up, holds the event loop past the
    // time-out: the same reason in the output and the record, and the module untouched.
    QTest::newRow("time-out before the first phase")
        << QStringList{QStringLiteral("--baud"), QStringLiteral("100")} << QStringList{QStringLiteral("--probe-ms"), QStringLiteral("5000")}
        << 2 << 1 << "timed out" << "" << "timed out after 2 s" << "the module was not touched" << "not started";
    // There the watchdog tells the end from its own thread, and the log keeps it.
    QTest::newRow("time-out before the first phase, logged")
        << QStringList{QStringLiteral("--baud"), QStringLiteral("100")}
        << QStringList{QStringLiteral("--probe-ms"), QStringLiteral("5000")} + logged
        << 2 << 1 << "timed out" << "" << "timed out after 2 s" << "the module was not touched" << "not started";
    // --if-newer: the version order decides; a module that runs the file's firmware, or a newer one, is
    // not touched. --sha256: the file's hash as expected.
    const QString notOlder = QStringLiteral("its firmware %1 is not older than the file's %2 (--if-newer)");
    QTest::newRow("if newer, module older") << QStringList() << QStringList{QStringLiteral("--if-newer"), QStringLiteral("--sha256"), QStringLiteral("@sha256")}
                                            << UpdateTimeoutSeconds << 0 << "updated" << "reconnect" << "" << "" << "updated";
    QTest::newRow("if newer, module on the file's firmware")
        << QStringList{QStringLiteral("--firmware"), QLatin1String(NewFirmware)} << QStringList{QStringLiteral("--if-newer")}
        << UpdateTimeoutSeconds << 2 << "not started" << "" << notOlder.arg(QLatin1String(NewFirmware), QLatin1String(NewFirmware))
        << "the module was not touched" << "not started";
    // A file given by a relative path is named by its absolute one in the JSON and the record, refused
    // by dux-host itself or updated by the plug-in.
    const QStringList relative{QStringLiteral("--file"), QStringLiteral("@relative")};
    QTest::newRow("relative-file-not-newer")
        << QStringList{QStringLiteral("--firmware"), QStringLiteral("1234V210")} << QStringList{QStringLiteral("--if-newer")} + relative
        << UpdateTimeoutSeconds << 2 << "not started" << "" << notOlder.arg(QStringLiteral("1234V210"), QLatin1String(NewFirmware))
        << "the module was not touched" << "not started";
    QTest::newRow("relative-file-updated") << QStringList() << relative << UpdateTimeoutSeconds << 0 << "updated" << "reconnect"
                                           << "" << "" << "updated";
    QTest::newRow("if newer, module newer")
        << QStringList{QStringLiteral("--firmware"), QStringLiteral("1234V210")} << QStringList{QStringLiteral("--if-newer")}
        << UpdateTimeoutSeconds << 2 << "not started" << "" << notOlder.arg(QStringLiteral("1234V210"), QLatin1String(NewFirmware))
        << "the module was not touched" << "not started";
    // The update does not wait for, nor fail because of, a records server that is not there.
    QTest::newRow("records server away")
        << QStringList() << QStringList{QStringLiteral("--records"), QStringLiteral("postgresql://dux:x@/postgres?host=/nonexistent")}
        << UpdateTimeoutSeconds << 0 << "updated" << "reconnect" << "" << "" << "";
    // -q keeps its warning (the records wait in the spool) off stderr: the closing line alone.
    QTest::newRow("records server away, -q")
        << QStringList()
        << QStringList{QStringLiteral("--records"), QStringLiteral("postgresql://dux:x@/postgres?host=/nonexistent"), QStringLiteral("-q")}
        << UpdateTimeoutSeconds << 0 << "updated" << "reconnect" << "" << "" << "";
}

// With --json the end is one object on stdout (schema 2, unknown values null), every other line goes to stderr.
void TestHostApp::headlessEndIsReported()
{
    QFETCH(QStringList, simulatorArguments);
    QFETCH(QStringList, hostArguments);
    QFETCH(int, timeoutSeconds);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    QFETCH(QString, phase);
    QFETCH(QString, failure);
    QFETCH(QString, state);
    QFETCH(QString, recorded);

    const QString type = simulatorArguments.contains(QLatin1String("--type")) ? simulatorArguments.last()
                                                                              : QStringLiteral("1234");
    // A module of the page-number type gets a file of its own type; the others keep the 1234 file, which
    // another type refuses.
    const QString identifier = type == QLatin1String(PageNumberType) ? type + QStringLiteral("V201")
                                                                     : QLatin1String(NewFirmware);
    const QString firmware = makeFirmware(identifier);
    for (const QString& change : {QStringLiteral("swap"), QStringLiteral("V200"), QStringLiteral("V202")}) {
        const QString held = QStringLiteral("@held-") + change;
        if (simulatorArguments.contains(held))
            simulatorArguments.replaceInStrings(held, changedFirmware(firmware, change));
    }
    QVERIFY(startSimulator(simulatorArguments.replaceInStrings(QStringLiteral("@firmware"), firmware)));
    hostArguments.replaceInStrings(QStringLiteral("@folder"), m_folder->path());
    hostArguments.replaceInStrings(QStringLiteral("@relative"), QDir::current().relativeFilePath(firmware));
    QFile file(firmware);
    QVERIFY(file.open(QIODevice::ReadOnly));
    hostArguments.replaceInStrings(QStringLiteral("@sha256"),
                                   QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
    const int logAt = hostArguments.indexOf(QLatin1String("--log")) + 1;
    const QString earlierLine = QStringLiteral("an earlier run's line");
    if (logAt > 0)
        QCOMPARE(writeFile(QStringLiteral("run.log"), qPrintable(earlierLine + QLatin1Char('\n'))), hostArguments.at(logAt));
    const Run run = runHost(updateArguments(firmware) + hostArguments
                            << QStringLiteral("--json") << QStringLiteral("--timeout") << QString::number(timeoutSeconds));
    const Run history = runHost({QStringLiteral("--history"), QStringLiteral("--json")});
    const QJsonArray kept = QJsonDocument::fromJson(history.out.join(QLatin1Char('\n')).toUtf8()).array();
    QCOMPARE(kept.size(), recorded.isEmpty() ? 0 : 1);
    QVERIFY2(!run.out.isEmpty(), qPrintable(run.err));
    const QJsonObject told = QJsonDocument::fromJson(run.out.first().toUtf8()).object();
    const QStringList moduleFields{"schema", "module", "port", "type", "address"};
    if (!recorded.isEmpty()) {
        QCOMPARE(kept.first().toObject().value(QLatin1String("result")).toString(), recorded);
        // The record tells the same update under the same names: all of it when it ends the same way (a
        // time-out is kept as the failure it is, at the plug-in's end of it), else its module and file.
        QStringList fields = moduleFields + QStringList{"file", "identifier", "firmwareBefore"};
        if (recorded == result)
            fields << QStringList{"result", "failure", "phase", "durationMs", "startedUtc", "firmwareAfter"};
        const QString problem = sharedFieldsProblem(told, kept.first().toObject(), QStringLiteral("its record's"), fields);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QJsonValue keptFailure = kept.first().toObject().value(QLatin1String("failure"));
        QCOMPARE(keptFailure.isNull(), failure.isEmpty());
        QVERIFY2(keptFailure.toString().contains(failure), qPrintable(keptFailure.toString()));
    }
    // An updated module is listed under the names and in the form its update told.
    if (result == QLatin1String("updated")) {
        const Run list = runHost(QStringList{QStringLiteral("--list"), QStringLiteral("--json"), QStringLiteral("--port-file"),
                                             m_folder->filePath(QStringLiteral("ports")), QStringLiteral("--plugins"),
                                             QLatin1String(DUX_PLUGIN_DIR)}
                                 + QuickSearch);
        QVERIFY2(list.out.size() == 1, qPrintable(list.err));
        const QJsonObject listed = QJsonDocument::fromJson(list.out.first().toUtf8()).object();
        QJsonObject module;
        for (const QJsonValue& each : listed.value(QLatin1String("modules")).toArray()) {
            if (each.toObject().value(QLatin1String("module")) == told.value(QLatin1String("module")))
                module = each.toObject();
        }
        module.insert(QStringLiteral("schema"), listed.value(QLatin1String("schema")));
        const QString problem = sharedFieldsProblem(told, module, QStringLiteral("the listed module's"), moduleFields);
        QVERIFY2(problem.isEmpty(), qPrintable(problem + QLatin1Char('\n') + list.out.first()));
    }
    if (hostArguments.contains(QLatin1String("--records")))
        QVERIFY2(run.err.contains(QLatin1String("until the server answers")) == !hostArguments.contains(QLatin1String("-q")),
                 qPrintable(run.err));
    if (logAt > 0) {
        // What stderr told beside the JSON but the links' warnings, and the history that -q kept off it.
        const QStringList told = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                     .filter(QRegularExpression(QStringLiteral("^(?!dux-host: )")));
        // Held up before its first phase, the update has no history yet.
        const QStringList keys = phase.isEmpty() ? QStringList() : QStringList{QStringLiteral("ttySIM0/DUX1234/id1")};
        const QString problem = logProblem(hostArguments.at(logAt), keys, false, QStringList{earlierLine} + told);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QFile log(hostArguments.at(logAt));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString cancelled = QStringLiteral("] dux-host: timed out after %1 s; cancelling the update\n").arg(timeoutSeconds);
        QCOMPARE(QString::fromUtf8(log.readAll()).contains(cancelled), result == QLatin1String("timed out") && !keys.isEmpty());
    }
    if (hostArguments.contains(QLatin1String("--capture"))) {
        const QString problem = captureProblem(hostArguments.at(hostArguments.indexOf(QLatin1String("--capture")) + 1),
                                               QStringLiteral("ttySIM0"), firmware);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out.size(), 1);
    QJsonParseError error;
    const QJsonObject report = QJsonDocument::fromJson(run.out.first().toUtf8(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(run.out.first()));
    QCOMPARE(report.value(QLatin1String("schema")).toInt(), 2);
    QCOMPARE(report.value(QLatin1String("result")).toString(), result);
    QCOMPARE(report.value(QLatin1String("phase")).isNull(), phase.isEmpty());
    QCOMPARE(report.value(QLatin1String("phase")).toString(), phase);
    QCOMPARE(report.value(QLatin1String("failure")).isNull(), failure.isEmpty());
    if (!state.isEmpty())
        QCOMPARE(report.value(QLatin1String("state")).toString(), state);
    QVERIFY2(report.value(QLatin1String("failure")).toString().contains(failure), qPrintable(run.out.first()));
    // The plug-in's state line tells the closing state's judgement (a timed-out run may end before it).
    const QString stateLine = pluginStateLine(state);
    const bool historyPrinted = hostArguments.contains(QLatin1String("-v"));
    if (historyPrinted && !stateLine.isEmpty() && result != QLatin1String("timed out"))
        QVERIFY2(run.err.contains(stateLine), qPrintable(run.err));
    const QStringList stateLines = run.err.split(QLatin1Char('\n')).filter(QStringLiteral("Module state: "));
    for (const QString& line : stateLines)
        QVERIFY2(stateLine.isEmpty() || line.contains(stateLine), qPrintable(line));
    // A module on a USB-like link ends under the port it came back under.
    const QString port = report.value(QLatin1String("port")).toString();
    QVERIFY2(simulatorArguments.contains(QLatin1String("usb")) ? port.startsWith(QLatin1String("ttySIM")) : port == QLatin1String("ttySIM0"),
             qPrintable(port));
    QCOMPARE(report.value(QLatin1String("module")).toString(), QStringLiteral("%1/DUX%2/id1").arg(port, type));
    QCOMPARE(report.value(QLatin1String("file")).toString(), firmware);
    QCOMPARE(report.value(QLatin1String("identifier")).toString(), identifier);
    const int running = simulatorArguments.indexOf(QLatin1String("--firmware")) + 1;
    // A module found in its bootloader answers with the bootloader's version.
    const QString defaultRunning = simulatorArguments.contains(QLatin1String("--start-in-bootloader"))
                                       ? QStringLiteral("%1B101") : QStringLiteral("%1V101");
    QCOMPARE(report.value(QLatin1String("firmwareBefore")).toString(),
             running > 0 ? simulatorArguments.at(running) : defaultRunning.arg(type));
    QCOMPARE(report.value(QLatin1String("firmwareAfter")).toString(),
             result == QLatin1String("updated") || result == QLatin1String("skipped") ? identifier : QString());
    // What the module holds decides: the file, and where it was written, its stored size and checksum.
    if (result == QLatin1String("updated") || result == QLatin1String("skipped")) {
        const QString difference = flashDifference(firmware, 0, 1, result == QLatin1String("updated"));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
    // The window in force when the write ended: dux-sim's module takes 4, a fault in the write or the
    // host's --window 1 leaves 1.
    if (result == QLatin1String("updated")) {
        const bool oneAtATime = !simulatorArguments.filter(QStringLiteral("@write")).isEmpty()
            || hostArguments.join(QLatin1Char(' ')).contains(QLatin1String("--window 1"));
        const int window = oneAtATime ? 1 : 4;
        QCOMPARE(report.value(QLatin1String("window")).toInt(), window);
        QVERIFY2(run.err.contains(QStringLiteral("window %1)").arg(window)), qPrintable(run.err));
    }
    const int bytes = report.value(QLatin1String("bytes")).toInt();
    if (exitCode == 0 && result == QLatin1String("updated"))
        QCOMPARE(bytes, FirmwareBytes);
    else if (phase == QLatin1String("write")) {
        // Counted as the module takes the words: the page under way is not programmed yet.
        const int held = pagesHeld(firmware);
        QVERIFY2(held <= bytes && bytes < held + SimPageBytes, qPrintable(QStringLiteral("%1 told, %2 held").arg(bytes).arg(held)));
    }
    QCOMPARE(report.value(QLatin1String("estimatedSeconds")).toDouble() > 0, result == QLatin1String("planned"));
    if (hostArguments.contains(QLatin1String("--screenshot")))
        QVERIFY2(run.err.contains(QStringLiteral("(window saved to %1)").arg(hostArguments.last())) && QFile::exists(hostArguments.last()),
                 qPrintable(run.err));
    // A module on a USB link leaves its port as it restarts: no error, with or without -q.
    QVERIFY2(!run.err.contains(QLatin1String("serial port error")), qPrintable(run.err));
    // -q: the closing line alone.
    if (hostArguments.contains(QLatin1String("-q")))
        QVERIFY2(run.err.count(QLatin1Char('\n')) == 1, qPrintable(run.err));
    if (hostArguments.contains(QLatin1String("-v")) && exitCode == 0) {
        QVERIFY2(run.err.contains(QLatin1String("] Firmwareupdate started @")), qPrintable(run.err));
        // The module is erased only when it is updated.
        QCOMPARE(run.err.contains(QLatin1String("] Erasing...")), result == QLatin1String("updated"));
        QCOMPARE(run.err.contains(QLatin1String("already holds this firmware")), result == QLatin1String("skipped"));
        QCOMPARE(run.err.contains(QLatin1String("Module state: runs its new firmware.")), result == QLatin1String("updated"));
    }
    if (result == QLatin1String("timed out")) {
        // Within a second of the time-out, starting the process included.
        QVERIFY2(run.ms < (timeoutSeconds + 1) * 1000 + 500, qPrintable(QString::number(run.ms)));
        const QString when = phase.isEmpty() ? QStringLiteral("before it started") : QStringLiteral("in the %1 phase").arg(phase);
        QVERIFY2(run.err.contains(QStringLiteral("timed out after %1 s %2 (cancelled); %3").arg(timeoutSeconds).arg(when, state)),
                 qPrintable(run.err));
        // The plug-in's own cancel note in the history comes only after dux-host's reason for it.
        const int reason = run.err.indexOf(QStringLiteral("dux-host: timed out after %1 s; cancelling").arg(timeoutSeconds));
        const int cancelNote = run.err.indexOf(QLatin1String("Canceled by user"));
        QVERIFY2(hostArguments.contains(QLatin1String("-v")) ? reason >= 0 && (cancelNote < 0 || reason < cancelNote)
                                                             : reason < 0 && cancelNote < 0,
                 qPrintable(run.err));
    }
}

void TestHostApp::interruptInTheWritePhase_data()
{
    QTest::addColumn<QStringList>("simulatorArguments");
    QTest::addColumn<int>("interrupts");
    QTest::addColumn<QStringList>("hostArguments");
    QTest::addColumn<QString>("phase"); // the phase the interrupt comes in
    QTest::addColumn<QString>("marker"); // what dux-host has printed when the interrupt comes
    QTest::addColumn<QString>("state"); // what the closing line says of the module
    const QString noFirmware = QStringLiteral("the module stays in its bootloader with no firmware; run the update again");
    // Paced like a serial line: the write takes seconds.
    QTest::newRow("once") << QStringList{QStringLiteral("--baud"), QStringLiteral("115200")} << 1 << QStringList()
                          << "write" << "] write\n" << noFirmware;
    // The module does not answer the cancel: a second Ctrl-C ends at once and still tells the phase. The
    // module is asked nothing while the worker holds its link, and a hung module could not say where it is.
    QTest::newRow("twice, module stalled") << QStringList{QStringLiteral("--fault"), QStringLiteral("stall@write")} << 2
                                           << QStringList() << "write" << "] write\n"
                                           << QStringLiteral("state unknown: check with --list");
    // The log keeps the history up to the cancel, with why it came, and the closing line.
    QTest::newRow("once, logged") << QStringList{QStringLiteral("--baud"), QStringLiteral("115200")} << 1
                                  << QStringList{QStringLiteral("--log"), QStringLiteral("@folder/run.log")} << "write"
                                  << "] write\n" << noFirmware;
    // A read-back of the whole memory takes minutes at this rate: cancelled, it writes no file and leaves
    // the module in its bootloader, unerased.
    QTest::newRow("read-back")
        << QStringList{QStringLiteral("--baud"), QStringLiteral("115200"), QStringLiteral("--flash-image"), QStringLiteral("@firmware")}
        << 1 << QStringList{QStringLiteral("--read-back"), QStringLiteral("@folder/back.hex"), QStringLiteral("-v")}
        << "parameters" << "] Reading back 0x0 to 0x3ffff (262144 bytes)"
        << QStringLiteral("the module is in its bootloader, its firmware not yet erased; run the update again");
}

void TestHostApp::interruptInTheWritePhase()
{
    QFETCH(QStringList, simulatorArguments);
    QFETCH(int, interrupts);
    QFETCH(QStringList, hostArguments);
    QFETCH(QString, phase);
    QFETCH(QString, marker);
    QFETCH(QString, state);

    const QString firmware = makeFirmware(QLatin1String(NewFirmware));
    QVERIFY(startSimulator(simulatorArguments.replaceInStrings(QStringLiteral("@firmware"), firmware)));
    QProcess host;
    host.setProcessEnvironment(hostEnvironment());
    host.start(binary("dux-host"), updateArguments(firmware) + withRowFiles(hostArguments));
    QVERIFY(host.waitForStarted(StartTimeoutMs));
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    const QByteArray reached = marker.toUtf8();
    while (!out.contains(reached) && clock.elapsed() < StartTimeoutMs && host.waitForReadyRead(StartTimeoutMs))
        out += host.readAllStandardOutput();
    QVERIFY2(out.contains(reached), out.constData());
    clock.restart();
    for (int i = 0; i < interrupts; ++i) {
        ::kill(pid_t(host.processId()), SIGINT);
        QTest::qWait(100);
    }
    // The wait above may have seen the end already.
    QVERIFY(host.state() == QProcess::NotRunning || host.waitForFinished(StartTimeoutMs));
    // The cancel goes through the plug-in and the worker ends at its next cancel point.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(host.exitCode(), 3);
    const QStringList lines = QString::fromLocal8Bit(out + host.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.last(), QStringLiteral("Update of ttySIM0/DUX1234/id1 interrupted in the %1 phase (cancelled); %2")
                               .arg(phase, state));
    QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("back.hex"))));
    // What the closing line says of the module, its flash shows: a write cut short holds part of the
    // file at most, an update cancelled before its erase the whole of what it held.
    const int wholePages = FirmwareBytes / SimPageBytes * SimPageBytes;
    const int held = pagesHeld(firmware);
    QVERIFY2(phase == QLatin1String("write") ? held < wholePages : held == wholePages, qPrintable(QString::number(held)));
    if (hostArguments.contains(QLatin1String("--log"))) {
        const QString log = m_folder->filePath(QStringLiteral("run.log"));
        const QString problem = logProblem(log, {QStringLiteral("ttySIM0/DUX1234/id1")}, false, {lines.last()});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("] dux-host: interrupted; cancelling the update\n"));
    }
}

void TestHostApp::severalModules_data()
{
    QTest::addColumn<QStringList>("firstSimulator");
    QTest::addColumn<QStringList>("secondSimulator");
    QTest::addColumn<QStringList>("hostArguments");
    // --json rows: "module result" per object, in order; --watch: the least number of updates before SIGINT.
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<int>("watchedUpdates");
    QTest::addColumn<int>("exitCode");
    const QString first = QStringLiteral("ttySIM0/DUX1234/id1");
    const QString second = QStringLiteral("ttySIM1/DUX1234/id1");
    const QString failing = QStringLiteral("ttyBAD0/DUX1234/id1");
    // The failing module's checksum does not match, in its retry too; the others are not disturbed, the
    // exit code tells.
    QTest::newRow("three at once, one fails")
        << QStringList{QStringLiteral("--modules"), QStringLiteral("2")}
        << QStringList{QStringLiteral("--port-prefix"), QStringLiteral("ttyBAD"), QStringLiteral("--fail"),
                       QStringLiteral("wrong-checksum")}
        << QStringList{QStringLiteral("--module"), first, QStringLiteral("--module"), failing, QStringLiteral("--module"),
                       second, QStringLiteral("--json"), QStringLiteral("--retries"), QStringLiteral("1")}
        << QStringList{first + QStringLiteral(" updated"), failing + QStringLiteral(" failed"),
                       second + QStringLiteral(" updated")}
        << 0 << 1;
    // --retries: the failing module's first verify fails; its second attempt, its last record that failure after
    // the erase, finds the whole file in place and resumes at its end; both are on record.
    QTest::newRow("three at once, one fails once, --retries 1")
        << QStringList{QStringLiteral("--modules"), QStringLiteral("2")}
        << QStringList{QStringLiteral("--port-prefix"), QStringLiteral("ttyBAD"), QStringLiteral("--fail"),
                       QStringLiteral("wrong-checksum:any:1:1")}
        << QStringList{QStringLiteral("--module"), first, QStringLiteral("--module"), failing, QStringLiteral("--module"),
                       second, QStringLiteral("--json"), QStringLiteral("--retries"), QStringLiteral("1")}
        << QStringList{first + QStringLiteral(" updated"), failing + QStringLiteral(" resumed"),
                       second + QStringLiteral(" updated")}
        << 0 << 0;
    // Each module's link goes to the one capture.
    QTest::newRow("--all") << QStringList{QStringLiteral("--modules"), QStringLiteral("2")} << QStringList()
                           << QStringList{QStringLiteral("--all"), QStringLiteral("--json"), QStringLiteral("--capture"),
                                          QStringLiteral("@folder/wire.pcap")}
                           << QStringList{first + QStringLiteral(" updated"), second + QStringLiteral(" updated")} << 0
                           << 0;
    // --log: each module's history, each line after its key, and the table, whatever -q.
    QTest::newRow("--all -q, logged") << QStringList{QStringLiteral("--modules"), QStringLiteral("2")} << QStringList()
                                      << QStringList{QStringLiteral("--all"), QStringLiteral("--json"), QStringLiteral("-q"),
                                                     QStringLiteral("--log"), QStringLiteral("@folder/run.log")}
                                      << QStringList{first + QStringLiteral(" updated"), second + QStringLiteral(" updated")}
                                      << 0 << 0;
    // Each module is updated once, then unplugged and followed by a fresh one under a new port.
    QTest::newRow("--watch, modules replugged")
        << QStringList{QStringLiteral("--modules"), QStringLiteral("2"), QStringLiteral("--replug-every"),
                       QStringLiteral("0.3")}
        << QStringList() << QStringList{QStringLiteral("--watch"), QStringLiteral("DUX_CAPTURE=@folder/wire.pcap")}
        << QStringList() << 4 << 0;
    // The module comes back under a new port twice during its own update: that is no new module.
    QTest::newRow("--watch, USB-like link")
        << QStringList{QStringLiteral("--link"), QStringLiteral("usb"), QStringLiteral("--reconnect-ms"),
                       QStringLiteral("150"), QStringLiteral("--replug-every"), QStringLiteral("0.3")}
        << QStringList() << QStringList{QStringLiteral("--watch")} << QStringList() << 2 << 0;
    // --log: the histories the progress lines stand for on the terminal, and every line but those.
    QTest::newRow("--watch, logged") << QStringList{QStringLiteral("--modules"), QStringLiteral("2")} << QStringList()
                                     << QStringList{QStringLiteral("--watch"), QStringLiteral("--log"), QStringLiteral("@folder/run.log")}
                                     << QStringList() << 2 << 0;
    // -v: each update's history, as for one module.
    QTest::newRow("--watch -v") << QStringList() << QStringList() << QStringList{QStringLiteral("--watch"), QStringLiteral("-v")}
                                << QStringList() << 1 << 0;
    // Ctrl-C while a module is written: the watch ends interrupted.
    QTest::newRow("--watch, interrupted in an update")
        << QStringList{QStringLiteral("--fault"), QStringLiteral("stall@write"), QStringLiteral("--report-phases")}
        << QStringList() << QStringList{QStringLiteral("--watch")} << QStringList() << 0 << 3;
    // --timeout bounds each update: a stalled one times out and the watch goes on until Ctrl-C. With
    // --json a JSON line as each ends, the other lines on stderr.
    // A module on the file's firmware already is left alone, and that is on record.
    QTest::newRow("--watch, module skipped")
        << QStringList{QStringLiteral("--firmware"), QLatin1String(NewFirmware)} << QStringList()
        << QStringList{QStringLiteral("--watch")} << QStringList() << 0 << 0;
    QTest::newRow("--watch --json, an update times out")
        << QStringList{QStringLiteral("--fault"), QStringLiteral("stall@write")} << QStringList()
        << QStringList{QStringLiteral("--watch"), QStringLiteral("--timeout"), QStringLiteral("2"), QStringLiteral("--json")}
        << QStringList{QStringLiteral("ttySIM0/DUX1234/id1 timed out")} << 0 << 1;
    // Cut short in its write phase on a paced line: the module answers, and the closing line says where it is.
    QTest::newRow("--watch, an update times out while writing")
        << QStringList{QStringLiteral("--baud"), QStringLiteral("19200")} << QStringList()
        << QStringList{QStringLiteral("--watch"), QStringLiteral("--timeout"), QStringLiteral("3")} << QStringList() << 0 << 1;
}

void TestHostApp::severalModules()
{
    QFETCH(QStringList, firstSimulator);
    QFETCH(QStringList, secondSimulator);
    QFETCH(QStringList, hostArguments);
    QFETCH(QStringList, results);
    QFETCH(int, watchedUpdates);
    QFETCH(int, exitCode);

    const QString firmware = makeFirmware(QLatin1String(NewFirmware));
    QVERIFY(startSimulator(firstSimulator));
    hostArguments.replaceInStrings(QStringLiteral("@folder"), m_folder->path());
    // "NAME=value": an environment variable of the host rather than an option.
    const QStringList variables = hostArguments.filter(QStringLiteral("="));
    QProcessEnvironment environment = hostEnvironment();
    for (const QString& variable : variables) {
        hostArguments.removeOne(variable);
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    }
    const QString capture = m_folder->filePath(QStringLiteral("wire.pcap"));
    const auto checkCapture = [&](const QSet<QString>& ports) {
        for (const QString& port : ports) {
            const QString problem = captureProblem(capture, port, firmware);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
    };
    QStringList arguments = updateArguments(firmware) + hostArguments;
    if (!secondSimulator.isEmpty()) {
        QVERIFY(startSimulator(secondSimulator, QStringLiteral("ports2")));
        arguments << QStringLiteral("--port-file") << m_folder->filePath(QStringLiteral("ports2"));
    }
    if (!hostArguments.contains(QLatin1String("--watch"))) {
        const Run run = runHost(arguments);
        if (hostArguments.contains(QLatin1String("--capture")))
            checkCapture({QStringLiteral("ttySIM0"), QStringLiteral("ttySIM1")});
        QCOMPARE(run.exitCode, exitCode);
        // JSON lines: an object per module.
        QCOMPARE(run.out.size(), results.size());
        QStringList told;
        for (const QString& line : run.out) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            told.append(object[QLatin1String("module")].toString() + QLatin1Char(' ')
                        + object[QLatin1String("result")].toString());
            // A retry after a failure past the erase goes on where the flash shows the file (all of it here).
            const QString result = object[QLatin1String("result")].toString();
            const bool updated = result == QLatin1String("updated") || result == QLatin1String("resumed");
            QCOMPARE(object[QLatin1String("firmwareAfter")].toString(),
                     updated ? QLatin1String(NewFirmware) : QLatin1String(""));
            // The first simulator's modules, by the number of their first port: what they hold decides.
            const QString port = object[QLatin1String("module")].toString().section(QLatin1Char('/'), 0, 0);
            if (updated && port.startsWith(QLatin1String("ttySIM"))) {
                const int modules = firstSimulator.contains(QLatin1String("--modules"))
                    ? firstSimulator.at(firstSimulator.indexOf(QLatin1String("--modules")) + 1).toInt()
                    : 1;
                const QString difference = flashDifference(firmware, port.mid(int(qstrlen("ttySIM"))).toInt(), modules);
                QVERIFY2(difference.isEmpty(), qPrintable(port + QStringLiteral(": ") + difference));
            }
        }
        QCOMPARE(told, results);
        // The host's own questions after the updates wait their turn on each link.
        QVERIFY2(!run.err.contains(QLatin1String(RefusedRequestText)), qPrintable(run.err));
        if (hostArguments.contains(QLatin1String("--retries"))) {
            const QString failing = results.at(1).section(QLatin1Char(' '), 0, 0);
            QVERIFY2(run.err.contains(QStringLiteral("dux-host: Update of %1 failed in the verify phase").arg(failing))
                         && run.err.contains(QLatin1String("; trying again (attempt 2 of 2)\n")),
                     qPrintable(run.err));
            const Run history = runHost({QStringLiteral("--history"), QStringLiteral("--json")});
            const QJsonArray kept = QJsonDocument::fromJson(history.out.join(QLatin1Char('\n')).toUtf8()).array();
            QStringList attempts;
            for (const QJsonValue& record : kept)
                attempts.prepend(record.toObject().value(QLatin1String("module")).toString() + QLatin1Char(' ')
                                 + record.toObject().value(QLatin1String("result")).toString());
            QCOMPARE(attempts.filter(failing), (QStringList{failing + QStringLiteral(" failed"), results.at(1)}));
            QCOMPARE(attempts.size(), 4);
        }
        if (hostArguments.contains(QLatin1String("--log"))) {
            QStringList keys;
            for (const QString& result : results)
                keys.append(result.section(QLatin1Char(' '), 0, 0));
            const QString problem = logProblem(hostArguments.at(hostArguments.indexOf(QLatin1String("--log")) + 1), keys,
                                               true, run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
        // The table goes to stderr beside the JSON lines: a row per module, each with its module's window.
        QVERIFY2(run.err.contains(QRegularExpression(QStringLiteral("\\n%1 +updated +6,000 +[\\d.]+ s +4 +%2\\n")
                                                         .arg(QRegularExpression::escape(results.first().section(QLatin1Char(' '), 0, 0)),
                                                              QLatin1String(NewFirmware)))),
                 qPrintable(run.err));
        return;
    }
    QProcess host;
    host.setProcessEnvironment(environment);
    // With --json both channels are read in the order they were written.
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(binary("dux-host"), arguments);
    QVERIFY(host.waitForStarted(StartTimeoutMs));
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while ((out.count("\nUpdated ") < watchedUpdates || !out.contains("Ctrl-C ends\n")) && clock.elapsed() < HostTimeoutMs
           && host.waitForReadyRead(HostTimeoutMs))
        out += host.readAllStandardOutput();
    // The update that timed out does not end the watch, nor does the time-out itself (a watchdog would
    // end the process within a second of it).
    while (exitCode == 1 && !out.contains(" timed out after ") && host.waitForReadyRead(HostTimeoutMs))
        out += host.readAllStandardOutput();
    const int skipped = firstSimulator.contains(QLatin1String("--firmware")) ? 1 : 0;
    while (skipped > 0 && !out.contains("\nSkipped ") && host.waitForReadyRead(HostTimeoutMs))
        out += host.readAllStandardOutput();
    QTest::qWait(exitCode == 1 ? 1500 : 0);
    QCOMPARE(host.state(), QProcess::Running);
    // The module says when its write begins.
    QByteArray phases;
    while (firstSimulator.contains(QLatin1String("--report-phases")) && !phases.contains("phase write")
           && m_simulator->waitForReadyRead(StartTimeoutMs))
        phases += m_simulator->readAllStandardOutput();
    ::kill(pid_t(host.processId()), SIGINT);
    QVERIFY(host.waitForFinished(StartTimeoutMs));
    const QStringList lines = QString::fromLocal8Bit(out + host.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(host.exitCode() == exitCode, qPrintable(lines.join(QLatin1Char('\n'))));
    QStringList toldAsJson;
    for (const QString& line : lines.filter(QRegularExpression(QStringLiteral("^\\{")))) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(object[QLatin1String("schema")].toInt(), 2);
        toldAsJson.append(object[QLatin1String("module")].toString() + QLatin1Char(' ') + object[QLatin1String("result")].toString());
    }
    QCOMPARE(toldAsJson, results);
    QSet<QString> updated;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = UpdatedLine.match(line);
        if (match.hasMatch())
            updated.insert(match.captured(1));
    }
    // Once per appearance: no port twice, and a replugged module comes back under a new one.
    QVERIFY2(updated.size() >= watchedUpdates && updated.size() == lines.filter(UpdatedLine).size(),
             qPrintable(lines.join(QLatin1Char('\n'))));
    if (!variables.isEmpty()) {
        QSet<QString> ports;
        for (const QString& key : qAsConst(updated))
            ports.insert(key.section(QLatin1Char('/'), 0, 0));
        checkCapture(ports);
    }
    if (hostArguments.contains(QLatin1String("--log"))) {
        const QString problem = logProblem(hostArguments.at(hostArguments.indexOf(QLatin1String("--log")) + 1),
                                           QStringList(updated.cbegin(), updated.cend()), true,
                                           lines.filter(QRegularExpression(QStringLiteral("^(Waiting for modules |Updated |Update of |Skipped |Watched )"))));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    const QRegularExpression counts(QStringLiteral("^Watched (\\d+) modules?: (\\d+) updated, (\\d+) failed, (\\d+) skipped \\(already on %1\\)(, 1 interrupted)?$")
                                        .arg(QLatin1String(NewFirmware)));
    // The count is the last of dux-host's lines on stdout; stderr may still tell of links closing.
    const QStringList watched = lines.filter(QRegularExpression(QStringLiteral("^Watched ")));
    QVERIFY2(watched.size() == 1, qPrintable(lines.join(QLatin1Char('\n'))));
    const QRegularExpressionMatch told = counts.match(watched.first());
    QVERIFY2(told.hasMatch(), qPrintable(watched.first()));
    // A module that answers (a stalled one does not) is asked where the time-out left it once its link is free.
    const QStringList timedOut = lines.filter(QStringLiteral(" timed out after "));
    const bool stalled = firstSimulator.join(QLatin1Char(' ')).contains(QLatin1String("stall@"));
    if (!stalled)
        QVERIFY2(timedOut.filter(QStringLiteral("state unknown")).isEmpty(), qPrintable(timedOut.join(QLatin1Char('\n'))));
    // Nothing else asks the module while the cancelled worker still sends on its link, nor after it, stalled.
    QVERIFY2(lines.filter(QLatin1String(RefusedRequestText)).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(told.captured(2).toInt(), updated.size());
    // One module is one module.
    QCOMPARE(watched.first().startsWith(QStringLiteral("Watched 1 module:")), told.captured(1) == QLatin1String("1"));
    // Each update's progress, a line per phase named by its module (not on a terminal; a module on a
    // USB-like link by the port it started on); -v: its history instead.
    const bool verbose = hostArguments.contains(QLatin1String("-v"));
    if (!hostArguments.contains(QLatin1String("--json"))) {
        const int writeLines = lines.filter(QRegularExpression(QStringLiteral("^\\S+/id1 write +\\d+% "))).size();
        QVERIFY2(verbose ? writeLines == 0 : writeLines >= updated.size(), qPrintable(lines.join(QLatin1Char('\n'))));
    }
    QVERIFY2(lines.filter(QStringLiteral("] Firmwareupdate started @")).size() >= (verbose ? updated.size() : 0)
                 && (verbose || lines.filter(QStringLiteral("] Firmwareupdate started @")).isEmpty()),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(told.captured(3).toInt(), exitCode == 1 ? 1 : 0);
    QCOMPARE(told.captured(4).toInt(), skipped);
    QCOMPARE(!told.captured(5).isEmpty(), exitCode == 3);
    const Run history = runHost({QStringLiteral("--history"), QStringLiteral("--result"), QStringLiteral("skipped"),
                                 QStringLiteral("--json")});
    const QJsonArray kept = QJsonDocument::fromJson(history.out.join(QLatin1Char('\n')).toUtf8()).array();
    QCOMPARE(kept.size(), skipped);
    if (skipped > 0)
        QCOMPARE(kept.first().toObject().value(QLatin1String("failure")).toString(),
                 QStringLiteral("it already runs %1").arg(QLatin1String(NewFirmware)));
}

void TestHostApp::setupErrors_data()
{
    QTest::addColumn<int>("simulators");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // A refusal of an update before any module was touched is on record, with its reason.
    QTest::addColumn<bool>("recorded");
    // A port list that is missing is said at once, not waited for.
    QTest::newRow("port file missing") << 0 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware")}
                                       << "dux-host: port file @ports0 does not exist\n" << true;
    QTest::newRow("no port in the list") << -1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"),
                                                              QStringLiteral("--timeout"), QStringLiteral("1")}
                                         << "dux-host: no module found: none of the given ports is present\n" << true;
    // The module answers at address 1 only; the search names what it tried, again until the time-out.
    QTest::newRow("no module at the addresses")
        << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--addresses"),
                            QStringLiteral("2,3"), QStringLiteral("--timeout"), QStringLiteral("2")}
        << "dux-host: no module found on ttySIM0 at 115200 baud, addresses 2, 3, waiting 200 ms for each (" << true;
    // The time-out passes while the search holds the event loop: the same text and exit code.
    QTest::newRow("no module, time-out within a search")
        << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--addresses"),
                            QStringLiteral("2,3"), QStringLiteral("--probe-ms"), QStringLiteral("1500"),
                            QStringLiteral("--timeout"), QStringLiteral("4")}
        << "dux-host: no module found on ttySIM0 at 115200 baud, addresses 2, 3, waiting 1500 ms for each (" << true;
    // The first search, before the run began, counts in the time searched.
    QTest::newRow("no module, the first search's time")
        << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--addresses"),
                            QStringLiteral("2,3"), QStringLiteral("--probe-ms"), QStringLiteral("1500"),
                            QStringLiteral("--timeout"), QStringLiteral("4")}
        << "dux-host: no module found on ttySIM0 at 115200 baud, addresses 2, 3, waiting 1500 ms for each (searched 1 time in 3 s)" << true;
    // A pty given by its path (@device, the port list left out) is named by that path, not by "5" of /dev/pts/5.
    QTest::newRow("port-given-by-its-path")
        << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--port"), QStringLiteral("@device"),
                            QStringLiteral("--addresses"), QStringLiteral("2"), QStringLiteral("--timeout"), QStringLiteral("2")}
        << "dux-host: no module found on @device at 115200 baud, addresses 2, waiting 200 ms for each (" << true;
    QTest::newRow("no such file") << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("/nonexistent.hex")}
                                  << "dux-host: /nonexistent.hex cannot be read: No such file or directory" << true;
    QTest::newRow("file without firmware") << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@noidentifier")}
                                           << "noidentifier.hex holds no firmware identifier" << true;
    QTest::newRow("FIFO as the file") << 0 << QStringList{QStringLiteral("--file"), QStringLiteral("@fifo")}
                                      << "fifo.hex is a FIFO, not a regular file" << true;
    // Written all the same: here no module is served.
    QTest::newRow("overlapping records")
        << 0 << QStringList{QStringLiteral("--file"), QStringLiteral("@overlap"), QStringLiteral("--timeout"), QStringLiteral("1")}
        << "overlap.hex: the record in line 3 overlaps data an earlier record gave, from address 0x00000002; the "
           "later bytes are written\ndux-host: port file" << true;
    // Another dux-host, with its window, holds the module's port (dux-sim keeps its end open too): said
    // once, with the holders, not as a locking error each time the search looks again.
    QTest::newRow("port held by another program")
        << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--timeout"),
                            QStringLiteral("3"), QStringLiteral("@held")}
        << "dux-host: no module found on ttySIM0 at 115200 baud, addresses 1" << true;
    // A port whose device is not there is searched again each second, and said once.
    QTest::newRow("port device missing")
        << -1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--timeout"),
                             QStringLiteral("3"), QStringLiteral("@gone")}
        << "dux-host: no module found on @gone at 115200 baud, addresses 1, waiting 200 ms for each (" << true;
    QTest::newRow("unknown module") << 1
                                    << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"),
                                                   QStringLiteral("--module"), QStringLiteral("ttyXY/DUX1/id1"),
                                                   QStringLiteral("--timeout"), QStringLiteral("30")}
                                    << "dux-host: module ttyXY/DUX1/id1 is not listed (found: ttySIM0/DUX1234/id1)" << true;
    // One of several keys misspelt: said at once, nothing is updated.
    QTest::newRow("several modules, one unknown")
        << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--module"),
                            QStringLiteral("ttySIM0/DUX1234/id1"), QStringLiteral("--module"), QStringLiteral("ttyM9/DUX1234/id1"),
                            QStringLiteral("--timeout"), QStringLiteral("30")}
        << "dux-host: module ttyM9/DUX1234/id1 is not listed (found: ttySIM0/DUX1234/id1)" << true;
    QTest::newRow("two modules without --module")
        << 2 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware")}
        << "dux-host: 2 modules found (ttySIM0/DUX1234/id1, ttyTWO0/DUX1234/id1): choose one with --module" << true;
    // A capture that cannot be written stops the run before any port is opened.
    QTest::newRow("capture not writable")
        << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--capture"),
                            QStringLiteral("/nonexistent/wire.pcap")}
        << "dux-host: cannot write the capture /nonexistent/wire.pcap: /nonexistent/wire.pcap: No such file or directory" << true;
    // So does a log that cannot be written.
    QTest::newRow("log not writable")
        << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--log"),
                            QStringLiteral("/nonexistent/run.log")}
        << "dux-host: cannot write the log /nonexistent/run.log: No such file or directory\n" << true;
    // Modules on USB links come back under new ports when they restart, which no update can tell apart
    // (@usb: the modules are served on USB-like links); a port given under a second name (@twin: a
    // symbolic link to the module's device, given with --port) is the same module twice.
    const QString usbClash = QStringLiteral("dux-host: ttySIM0/DUX1234/id1, ttyTWO0/DUX1234/id1 are on USB links, which "
                                            "come back under a new port when their module restarts: give at most one of "
                                            "them to a run of several modules\n");
    QTest::newRow("--all, two USB modules")
        << 2 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--all"), QStringLiteral("@usb")}
        << usbClash << true;
    QTest::newRow("--module twice, two USB modules")
        << 2 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--module"),
                            QStringLiteral("ttySIM0/DUX1234/id1"), QStringLiteral("--module"), QStringLiteral("ttyTWO0/DUX1234/id1"),
                            QStringLiteral("@usb")}
        << usbClash << true;
    QTest::newRow("--dry-run --all, two USB modules")
        << 2 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--all"),
                            QStringLiteral("--dry-run"), QStringLiteral("@usb")}
        << usbClash << true;
    QTest::newRow("--all, one module under two names")
        << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--all"), QStringLiteral("@twin")}
        << "dux-host: ports ttyTWIN0 and ttySIM0 (/dev/" << true;
    QTest::newRow("--watch, one module under two names")
        << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--watch"), QStringLiteral("@twin")}
        << "dux-host: ports ttyTWIN0 and ttySIM0 (/dev/" << true;
    // The station, with a window, refuses them before it shows.
    QTest::newRow("station-two-USB-modules")
        << 2 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--station"), QStringLiteral("line-3"), QStringLiteral("@usb")}
        << usbClash << true;
    QTest::newRow("station-one-module-under-two-names")
        << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--station"), QStringLiteral("line-3"), QStringLiteral("@twin")}
        << "dux-host: ports ttyTWIN0 and ttySIM0 (/dev/" << true;
    // A records location that is no SQLite file nor PostgreSQL server, or whose folder is not there, is
    // refused before anything else: it would become a new, empty database.
    QTest::newRow("records of another kind")
        << 0 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--records"), QStringLiteral("mysql://x")}
        << "dux-host: records location mysql://x is neither a SQLite file (a path, or sqlite:PATH) nor a PostgreSQL server"
        << false;
    QTest::newRow("records folder missing")
        << 0 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--records"),
                            QStringLiteral("/nonexistent-dux/records.sqlite")}
        << "dux-host: the folder /nonexistent-dux of the records file /nonexistent-dux/records.sqlite does not exist "
           "(--records-init creates it)\n"
        << false;
    QTest::newRow("history, records folder missing")
        << 0 << QStringList{QStringLiteral("--history"), QStringLiteral("--records"), QStringLiteral("sqlite:/nonexistent-dux/r.sqlite")}
        << "dux-host: the folder /nonexistent-dux of the records file /nonexistent-dux/r.sqlite does not exist" << false;
    QTest::newRow("another file than expected")
        << 1 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--sha256"), QString(64, QLatin1Char('A'))}
        << "dux-host: @firmware has the SHA-256 @sha256, not " + QString(64, QLatin1Char('a')) + " (--sha256)\n" << true;
    QTest::newRow("--sha256 not a hash") << 0 << QStringList{QStringLiteral("--sha256"), QStringLiteral("12ab")}
                                         << "dux-host: --sha256 takes 64 hexadecimal digits, not \"12ab\"" << false;
    QTest::newRow("--retries negative") << 0 << QStringList{QStringLiteral("--retries"), QStringLiteral("-1")}
                                        << "dux-host: --retries takes a whole number from 0 to 100, not \"-1\"" << false;
    QTest::newRow("headless without file") << 1 << QStringList() << "dux-host: --headless needs --file" << false;
    QTest::newRow("unknown option") << 0 << QStringList{QStringLiteral("--bogus")} << "dux-host: Unknown option 'bogus'." << false;
    QTest::newRow("time-out not a number") << 0 << QStringList{QStringLiteral("--timeout"), QStringLiteral("soon")}
                                           << "dux-host: --timeout takes a whole number from 1 to" << false;
    QTest::newRow("search time negative") << 0 << QStringList{QStringLiteral("--probe-ms"), QStringLiteral("-5")}
                                          << "dux-host: --probe-ms takes a whole number of at least 1, not \"-5\"" << false;
    QTest::newRow("window above the most") << 0 << QStringList{QStringLiteral("--window"), QStringLiteral("17")}
                                           << "dux-host: --window takes a whole number from 1 to 16, not \"17\"" << false;
    QTest::newRow("address too high") << 0 << QStringList{QStringLiteral("--addresses"), QStringLiteral("1,256")}
                                      << "dux-host: --addresses takes numbers from 0 to 255" << false;
    QTest::newRow("--json-progress without --json")
        << 0 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--json-progress")}
                                                    << "dux-host: --json-progress needs --json" << false;
    QTest::newRow("-q and -v") << 0 << QStringList{QStringLiteral("-q"), QStringLiteral("-v")}
                               << "dux-host: -q and -v exclude each other" << false;
    QTest::newRow("--verify with --if-changed")
        << 0 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--verify"), QStringLiteral("--if-changed")}
        << "dux-host: --verify writes nothing; it does not go with --if-changed" << false;
    QTest::newRow("--resume with --verify")
        << 0 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--verify"), QStringLiteral("--resume")}
        << "dux-host: --resume writes on where an update ended; --verify and --read-back write nothing" << false;
    QTest::newRow("--range without --read-back")
        << 0 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--range"), QStringLiteral("0:16")}
        << "dux-host: --range needs --read-back" << false;
    QTest::newRow("--read-back without --file")
        << 0 << QStringList{QStringLiteral("--read-back"), QStringLiteral("@folder/back.hex")}
        << "dux-host: --read-back needs --file (the firmware the module's type is checked against)" << false;
    QTest::newRow("--range ending where it starts")
        << 0 << QStringList{QStringLiteral("--read-back"), QStringLiteral("@folder/back.hex"), QStringLiteral("--range"), QStringLiteral("0x10:0x10")}
        << "dux-host: --range takes START:END, flash addresses with START below END (0x08000000:0x08000400), not \"0x10:0x10\"" << false;
    QTest::newRow("--range beyond 32 bits")
        << 0 << QStringList{QStringLiteral("--read-back"), QStringLiteral("@folder/back.hex"), QStringLiteral("--range"), QStringLiteral("0:0x100000001")}
        << "dux-host: --range takes START:END" << false;
    QTest::newRow("--read-back with --verify")
        << 0 << QStringList{QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--read-back"), QStringLiteral("@folder/back.hex"), QStringLiteral("--verify")}
        << "dux-host: --read-back reads one module and writes nothing to it: not with --if-changed, --verify, --dry-run, --all, --watch or more than one --module" << false;
    QTest::newRow("records filter without --history") << 0 << QStringList{QStringLiteral("--serial"), QStringLiteral("SN-1")}
                                                      << "dux-host: --serial needs --history" << false;
    QTest::newRow("station option without --station") << 0 << QStringList{QStringLiteral("--stop-after"), QStringLiteral("2")}
                                                      << "dux-host: --stop-after needs --station" << false;
    QTest::newRow("station without a file") << 0 << QStringList{QStringLiteral("--station"), QStringLiteral("line-3")}
                                            << "dux-host: --station needs --file" << false;
    QTest::newRow("station without a window")
        << 0 << QStringList{QStringLiteral("--station"), QStringLiteral("line-3"), QStringLiteral("--file"), QStringLiteral("@firmware"), QStringLiteral("--headless")}
        << "dux-host: --station shows a window" << false;
    QTest::newRow("no line stop") << 0 << QStringList{QStringLiteral("--station"), QStringLiteral("line-3"), QStringLiteral("--stop-after"), QStringLiteral("0")}
                                  << "dux-host: --stop-after takes a whole number from 1 to 1000, not \"0\"" << false;

    QTest::newRow("no such result") << 0 << QStringList{QStringLiteral("--history"), QStringLiteral("--result"), QStringLiteral("ok")}
                                    << "dux-host: --result takes updated, failed, interrupted, skipped, not started, resumed, line stopped or line restarted, not \"ok\"" << false;
    // A result of dux-host's that records never hold (a time-out is recorded as the failure it is).
    QTest::newRow("result records do not hold")
        << 0 << QStringList{QStringLiteral("--history"), QStringLiteral("--result"), QStringLiteral("timed out")}
        << "dux-host: --result takes updated, failed, interrupted, skipped, not started, resumed, line stopped or line restarted, not \"timed out\"" << false;
    QTest::newRow("since not a date") << 0 << QStringList{QStringLiteral("--history"), QStringLiteral("--since"), QStringLiteral("monday")}
                                      << "dux-host: --since takes a date or a time" << false;
    // A summary is text or one JSON object; it is not printed as something else than asked for.
    QTest::newRow("summary-with-csv") << 0 << QStringList{QStringLiteral("--history"), QStringLiteral("--summary"), QStringLiteral("--csv")}
                                      << "dux-host: --summary and --csv exclude each other" << false;
}

void TestHostApp::setupErrors()
{
    QFETCH(int, simulators);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(bool, recorded);

    const QString firmware = makeFirmware(QLatin1String(NewFirmware));
    arguments.replaceInStrings(QStringLiteral("@firmware"), firmware);
    QFile firmwareFile(firmware);
    QVERIFY(firmwareFile.open(QIODevice::ReadOnly));
    message.replace(QStringLiteral("@firmware"), firmware);
    message.replace(QStringLiteral("@sha256"),
                    QString::fromLatin1(QCryptographicHash::hash(firmwareFile.readAll(), QCryptographicHash::Sha256).toHex()));
    arguments = withRowFiles(arguments);
    const QStringList link = arguments.removeAll(QStringLiteral("@usb")) > 0
        ? QStringList{QStringLiteral("--link"), QStringLiteral("usb")}
        : QStringList();
    const bool twin = arguments.removeAll(QStringLiteral("@twin")) > 0;
    const bool gone = arguments.removeAll(QStringLiteral("@gone")) > 0;
    if (gone)
        arguments << QStringLiteral("--port") << m_folder->filePath(QStringLiteral("ttyGONE0"));
    message.replace(QStringLiteral("@gone"), m_folder->filePath(QStringLiteral("ttyGONE0")));
    QStringList portLists;
    for (int i = 0; i < simulators; ++i) {
        portLists << QStringLiteral("--port-file") << m_folder->filePath(QStringLiteral("ports%1").arg(i));
        QVERIFY(startSimulator(QStringList{QStringLiteral("--port-prefix"), i == 0 ? QStringLiteral("ttySIM") : QStringLiteral("ttyTWO")}
                                   + link,
                               QStringLiteral("ports%1").arg(i)));
    }
    if (twin) {
        QFile ports(m_folder->filePath(QStringLiteral("ports0")));
        QVERIFY(ports.open(QIODevice::ReadOnly));
        const QString device = QString::fromUtf8(ports.readLine()).section(QLatin1Char('\t'), 1, 1).trimmed();
        const QString twinPath = m_folder->filePath(QStringLiteral("ttyTWIN0"));
        QVERIFY(QFile::link(device, twinPath));
        arguments << QStringLiteral("--port") << twinPath;
    }
    if (arguments.contains(QStringLiteral("@device"))) {
        QFile ports(m_folder->filePath(QStringLiteral("ports0")));
        QVERIFY(ports.open(QIODevice::ReadOnly));
        const QString device = QString::fromUtf8(ports.readLine()).section(QLatin1Char('\t'), 1, 1).trimmed();
        arguments.replaceInStrings(QStringLiteral("@device"), device);
        message.replace(QStringLiteral("@device"), device);
        portLists.clear();
    }
    // 0: a port list that does not exist; -1: an empty one.
    if (simulators <= 0)
        portLists << QStringLiteral("--port-file") << m_folder->filePath(QStringLiteral("ports0"));
    if (simulators < 0)
        QVERIFY(!writeFile(QStringLiteral("ports0"), "").isNull());
    message.replace(QStringLiteral("@ports0"), m_folder->filePath(QStringLiteral("ports0")));
    QProcess holder;
    const bool held = arguments.removeAll(QStringLiteral("@held")) > 0;
    if (held) {
        holder.setProcessEnvironment(hostEnvironment());
        holder.start(binary("dux-host"), QStringList{QStringLiteral("--plugins"), QLatin1String(DUX_PLUGIN_DIR)}
                                             + QuickSearch + portLists);
        QVERIFY(holder.waitForStarted(StartTimeoutMs));
        QFile ports(m_folder->filePath(QStringLiteral("ports0")));
        QVERIFY(ports.open(QIODevice::ReadOnly));
        const QString device = QFileInfo(QString::fromLocal8Bit(ports.readLine()).section(QLatin1Char('\t'), 1, 1)).canonicalFilePath();
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(holder.processId()));
        const auto holds = [&fds, &device] {
            const QFileInfoList files = fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
            return std::any_of(files.cbegin(), files.cend(), [&device](const QFileInfo& file) { return file.symLinkTarget() == device; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(holds(), StartTimeoutMs);
    }
    // A station is a window; every other run here is headless.
    const QStringList mode = arguments.contains(QStringLiteral("--station")) ? QStringList() : QStringList{QStringLiteral("--headless")};
    const Run run = runHost(mode + QStringList{QStringLiteral("--plugins"), QLatin1String(DUX_PLUGIN_DIR)} + QuickSearch
                            + portLists + arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    if (held) {
        const QString holders = QStringLiteral("dux-host: ttySIM0 cannot be opened: held by dux-sim (process %1), dux-host (process %2)\n")
                                    .arg(m_simulator->processId())
                                    .arg(holder.processId());
        QVERIFY2(run.err.contains(holders), qPrintable(run.err));
        QVERIFY2(run.err.count(QStringLiteral("cannot be opened")) == 1, qPrintable(run.err));
        QVERIFY2(run.err.count(QStringLiteral("serial port error")) == 1, qPrintable(run.err));
        holder.kill();
        holder.waitForFinished(StartTimeoutMs);
    }
    if (gone)
        QVERIFY2(run.err.count(QStringLiteral("dux-host: ttyGONE0 cannot be opened: No such file or directory\n")) == 1,
                 qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    // Only a search that found nothing waits for its time-out; every other refusal is said at once.
    if (!message.contains(QLatin1String("no module found")))
        QVERIFY2(run.ms < 10000, qPrintable(QString::number(run.ms)));
    const Run history = runHost({QStringLiteral("--history"), QStringLiteral("--json")});
    const QJsonArray kept = QJsonDocument::fromJson(history.out.join(QLatin1Char('\n')).toUtf8()).array();
    QCOMPARE(kept.size(), recorded ? 1 : 0);
    if (recorded) {
        const QJsonObject record = kept.first().toObject();
        QCOMPARE(record.value(QLatin1String("result")).toString(), QStringLiteral("not started"));
        const QString reason = message.section(QStringLiteral("dux-host: "), -1).trimmed();
        QVERIFY2(record.value(QLatin1String("failure")).toString().contains(reason),
                 qPrintable(record.value(QLatin1String("failure")).toString()));
    }
}

void TestHostApp::withoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::newRow("--help") << "dux-host" << QStringList{QStringLiteral("--help")} << 0
                            << "3  interrupted (SIGINT or SIGTERM)";
    QTest::newRow("--version") << "dux-host" << QStringList{QStringLiteral("--version")} << 0 << "dux-host 1.";
    QTest::newRow("window") << "dux-host" << QStringList() << 2 << "dux-host: no display: use --headless, or set DISPLAY\n";
    // The help says each default once, every exit status, and keeps each environment entry in one column.
    QTest::newRow("--help, --window's default") << "dux-host" << QStringList{QStringLiteral("--help")} << 0
                                                << "and the module is not asked). Default: 16.\n";
    QTest::newRow("--help, skipped is exit 0") << "dux-host" << QStringList{QStringLiteral("--help")} << 0
                                               << "  0  updated or skipped, or nothing to do";
    QTest::newRow("--help, DUX_RECORDS") << "dux-host" << QStringList{QStringLiteral("--help")} << 0
                                         << "(default: the setting\n               records/location, else";
    QTest::newRow("--json without a mode") << "dux-host" << QStringList{QStringLiteral("--json")} << 2
                                           << "dux-host: --json needs --headless, --list, --dry-run or --history\nTry 'dux-host --help'.\n";
    QTest::newRow("dux-mkfirmware, a stray argument") << "dux-mkfirmware" << QStringList{QStringLiteral("-o"), QStringLiteral("x.hex"), QStringLiteral("stray")}
                                                      << 2 << "dux-mkfirmware: unexpected argument \"stray\"\nTry 'dux-mkfirmware --help'.\n";
    QTest::newRow("dux-mkfirmware, no output") << "dux-mkfirmware" << QStringList() << 2
                                               << "dux-mkfirmware: --output is needed: the HEX file to write\nTry 'dux-mkfirmware --help'.\n";
    QTest::newRow("dux-mkfirmware, size") << "dux-mkfirmware" << QStringList{QStringLiteral("--size"), QStringLiteral("9")} << 2
                                          << "dux-mkfirmware: --size takes a number of bytes from 520 to 262144, not \"9\"\nTry 'dux-mkfirmware --help'.\n";
    QTest::newRow("dux-mkfirmware, base") << "dux-mkfirmware" << QStringList{QStringLiteral("--base"), QStringLiteral("x1")} << 2
                                          << "dux-mkfirmware: --base takes an address (decimal, or hexadecimal with 0x), not \"x1\"\nTry 'dux-mkfirmware --help'.\n";
    QTest::newRow("dux-mkfirmware, seed") << "dux-mkfirmware" << QStringList{QStringLiteral("--seed"), QStringLiteral("-")} << 2
                                          << "dux-mkfirmware: --seed takes a whole number, not \"-\"\nTry 'dux-mkfirmware --help'.\n";
    QTest::newRow("dux-mkfirmware, style") << "dux-mkfirmware" << QStringList{QStringLiteral("--style"), QStringLiteral("flat")} << 2
                                           << "dux-mkfirmware: --style takes linear or segment, not \"flat\"\nTry 'dux-mkfirmware --help'.\n";
    // The same help style, defaults and exit codes in every program.
    QTest::newRow("dux-mkfirmware --help") << "dux-mkfirmware" << QStringList{QStringLiteral("--help")} << 0
                                           << "Usage: dux-mkfirmware [options]";
    // dux-sim's exit status in a table of its own, as dux-host's, and a usage error ends as it says.
    QTest::newRow("dux-sim --help") << "dux-sim" << QStringList{QStringLiteral("--help")} << 0
                                    << "hexadecimal.\n\nOptions:\n";
    QTest::newRow("dux-sim --help, exit status")
        << "dux-sim" << QStringList{QStringLiteral("--help")} << 0
        << "\nExit status:\n  0  ended by SIGINT or SIGTERM, or nothing to do (--help, --version)\n  1  a port could not be served";
    QTest::newRow("dux-sim, unknown option") << "dux-sim" << QStringList{QStringLiteral("--bogus")} << 2
                                             << "dux-sim: Unknown option 'bogus'.\nTry 'dux-sim --help'.\n";
    QTest::newRow("dux-sim --version") << "dux-sim" << QStringList{QStringLiteral("--version")} << 0 << "dux-sim 1.";
    // The link kinds dux-sim takes are the ones the host knows, by the same names.
    QTest::newRow("dux-sim, unknown link kind") << "dux-sim" << QStringList{QStringLiteral("--link"), QStringLiteral("USB")} << 2
                                                << "dux-sim: --link takes serial or usb\nTry 'dux-sim --help'.\n";
    QTest::newRow("dux-mkfirmware -v") << "dux-mkfirmware" << QStringList{QStringLiteral("-v")} << 2
                                       << "dux-mkfirmware: Unknown option 'v'.\nTry 'dux-mkfirmware --help'.\n";
}

void TestHostApp::withoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    QProcess process;
    QProcessEnvironment environment = hostEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(name));
    process.setProcessEnvironment(environment);
    process.start(binary(qPrintable(program)), arguments);
    QVERIFY(process.waitForFinished(StartTimeoutMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString text = QString::fromLocal8Bit(exitCode == 0 ? process.readAllStandardOutput() : process.readAllStandardError());
    QVERIFY2(exitCode == 0 ? text.contains(output) : text == output, qPrintable(text));
}

void TestHostApp::fileVerdicts_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("exitCode");
    // The start of stderr after the program's name and ": "; empty: nothing on stderr.
    QTest::addColumn<QString>("err");

    const QString hexinfo = QStringLiteral("hexinfo");
    QTest::newRow("no identifier") << hexinfo << "@noidentifier" << 0 << "";
    QTest::newRow("overlapping records") << hexinfo << "@overlap" << 0 << "warning: %1: the record in line 3 overlaps";
    QTest::newRow("empty file") << hexinfo << "@empty" << 1 << "%1 holds no HEX records";
    QTest::newRow("text file") << hexinfo << "@notes" << 1 << "%1 is not a HEX file";
    QTest::newRow("cut inside a record") << hexinfo << "@cut" << 1 << "%1 is cut short";
    QTest::newRow("missing file") << hexinfo << "/nonexistent.hex" << 2 << "%1 cannot be read";
    QTest::newRow("folder") << hexinfo << "@folder" << 2 << "%1 is a folder";
    QTest::newRow("FIFO") << hexinfo << "@fifo" << 2 << "%1 is a FIFO";
    // dux-sim's flash image: what the tool would not write is not taken either.
    QTest::newRow("dux-sim, cut inside a record") << "dux-sim" << "@cut" << 2 << "%1 is cut short";
}

void TestHostApp::fileVerdicts()
{
    QFETCH(QString, program);
    QFETCH(QString, file);
    QFETCH(int, exitCode);
    QFETCH(QString, err);

    const QString path = withRowFiles({file}).constFirst();
    const bool simulator = program == QLatin1String("dux-sim");
    QProcess process;
    process.start(binary(qPrintable(program)), simulator ? QStringList{QStringLiteral("--flash-image"), path} : QStringList{path});
    QVERIFY(process.waitForFinished(StartTimeoutMs));
    QCOMPARE(process.exitCode(), exitCode);
    const QString text = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.isEmpty() ? text.isEmpty() : text.startsWith(program + QStringLiteral(": ") + err.arg(path)),
             qPrintable(text));
    if (!simulator)
        QCOMPARE(process.readAllStandardOutput().startsWith("size: "), exitCode == 0);
}

void TestHostApp::progressLine_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<qint64>("phaseStartMs");
    QTest::addColumn<qint64>("lineWriteMs"); // the write's words at the line's rate; 0: not known
    QTest::addColumn<QString>("line");
    // The time still to go of the whole update: the known pauses of the phases (entry 5.583 s, detection
    // 0.633 s, parameters 0.05 s, erase 0.25 s, write 1.25 s, reconnect 2.499 s) and the words.
    QTest::newRow("entry, at its start") << "entry" << qint64(0) << qint64(0) << qint64(0) << qint64(0) << qint64(3000)
                                         << "entry        0% [0:00.000]  ETA 0:13";
    // The entry waits seconds for the module: the clock and the time still to go move all the same.
    QTest::newRow("entry") << "entry" << qint64(0) << qint64(0) << qint64(5000) << qint64(0) << qint64(3000)
                           << "entry        0% [0:05.000]  ETA 0:08";
    QTest::newRow("entry, past its pauses") << "entry" << qint64(0) << qint64(0) << qint64(5700) << qint64(0)
                                            << qint64(3000) << "entry        0% [0:05.700]  ETA 0:07";
    QTest::newRow("entry, no line time") << "entry" << qint64(0) << qint64(0) << qint64(5700) << qint64(0) << qint64(0)
                                         << "entry        0% [0:05.700]";
    QTest::newRow("write, before its first word") << "write" << qint64(0) << qint64(0) << qint64(1340) << qint64(1340)
                                                  << qint64(3000) << "write        5% [0:01.340]  ETA 0:06";
    // The first flash words say nothing of the rate yet: the words at the line's rate.
    QTest::newRow("write, first word") << "write" << qint64(4) << qint64(6000) << qint64(1350) << qint64(1340) << qint64(3000)
                                       << "write        5% [0:01.350]  4/6,000 bytes  0.39 KiB/s  ETA 0:06";
    QTest::newRow("write, first word, no line time") << "write" << qint64(4) << qint64(6000) << qint64(1350) << qint64(1340)
                                                     << qint64(0) << "write        5% [0:01.350]  4/6,000 bytes  0.39 KiB/s";
    QTest::newRow("write, below the settled share") << "write" << qint64(299) << qint64(6000) << qint64(1340)
                                                    << qint64(340) << qint64(3000)
                                                    << "write        8% [0:01.340]  299/6,000 bytes  0.29 KiB/s  ETA 0:05";
    // Settled: the rest of the words at the rate measured.
    QTest::newRow("write, settled") << "write" << qint64(300) << qint64(6000) << qint64(1340) << qint64(340) << qint64(3000)
                                    << "write        9% [0:01.340]  300/6,000 bytes  0.29 KiB/s  ETA 0:21";
    QTest::newRow("write, settled share too early") << "write" << qint64(3000) << qint64(6000) << qint64(1339)
                                                    << qint64(340) << qint64(3000)
                                                    << "write       45% [0:01.339]  3,000/6,000 bytes  2.93 KiB/s  ETA 0:04";
    QTest::newRow("verify") << "verify" << qint64(0) << qint64(0) << qint64(9000) << qint64(9000) << qint64(3000)
                            << "verify      85% [0:09.000]  ETA 0:02";
    // Never 0:00 while a phase is under way.
    QTest::newRow("reconnect, near its end") << "reconnect" << qint64(0) << qint64(0) << qint64(12000) << qint64(9700)
                                             << qint64(3000) << "reconnect   98% [0:12.000]  ETA 0:01";
}

void TestHostApp::progressLine()
{
    QFETCH(QString, phase);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(qint64, phaseStartMs);
    QFETCH(qint64, lineWriteMs);
    QFETCH(QString, line);
    QCOMPARE(ProgressPrinter::statusText(phase, done, total, elapsedMs, phaseStartMs, lineWriteMs), line);
}

void TestHostApp::progressBoard_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QList<int>>("ended");
    QTest::addColumn<QString>("printed"); // a closing line told after the ends
    QTest::addColumn<QStringList>("screen"); // the lines a terminal shows at the end
    QTest::newRow("all running") << true << QList<int>() << "" << QStringList{"m0 entry", "m1 entry", "m2 entry"};
    // --watch: an ended module's line goes, its closing line stands above those still running.
    QTest::newRow("one ended") << true << QList<int>{1} << "Updated m1" << QStringList{"Updated m1", "m0 entry", "m2 entry"};
    QTest::newRow("all ended") << true << QList<int>{0, 1, 2} << "Updated m2" << QStringList{"Updated m2"};
    QTest::newRow("not a terminal") << false << QList<int>{1} << "Updated m1"
                                    << QStringList{"m0 entry", "m1 entry", "m2 entry", "Updated m1"};
}

// What a terminal shows of the board: the escapes it writes, played on a list of lines.
void TestHostApp::progressBoard()
{
    QFETCH(bool, terminal);
    QFETCH(QList<int>, ended);
    QFETCH(QString, printed);
    QFETCH(QStringList, screen);
    QString written;
    QTextStream out(&written);
    ProgressBoard board(&out, terminal);
    for (int row = 0; row < 3; ++row) {
        board.addModule(QStringLiteral("m%1").arg(row));
        board.phaseReached(row, QStringLiteral("entry"));
    }
    // As --watch tells the last one: its closing line, then the end of its line on the board.
    for (int row : ended.mid(0, ended.size() - 1))
        board.endModule(row);
    if (!printed.isEmpty()) {
        board.clear();
        out << printed << '\n';
        board.endModule(ended.constLast());
    }
    out.flush();
    QStringList shown{QString()};
    int cursor = 0;
    const QRegularExpression token(QStringLiteral("\x1b\\[F|\x1b\\[K|\n|[^\x1b\n]+"));
    for (QRegularExpressionMatchIterator it = token.globalMatch(written); it.hasNext();) {
        const QString part = it.next().captured();
        if (part == QLatin1String("\x1b[F"))
            cursor = qMax(0, cursor - 1);
        else if (part == QLatin1String("\x1b[K"))
            shown[cursor].clear();
        else if (part == QLatin1String("\n") && ++cursor == shown.size())
            shown.append(QString());
        else if (part != QLatin1String("\n"))
            shown[cursor] += part;
    }
    shown.removeAll(QString());
    for (QString& line : shown)
        line = line.section(QLatin1Char('%'), 0, 0).simplified().section(QLatin1Char(' '), 0, 1);
    QCOMPARE(shown, screen);
}

void TestHostApp::versionOrder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("module");
    QTest::addColumn<int>("verdict"); // VersionOrder::Verdict
    const int newer = int(VersionOrder::Verdict::Newer);
    const int notNewer = int(VersionOrder::Verdict::NotNewer);
    const int unknown = int(VersionOrder::Verdict::Unknown);
    QTest::newRow("####V###, newer") << "1234V201" << "1234V101" << newer;
    QTest::newRow("####V###, the same") << "1234V101" << "1234V101" << notNewer;
    QTest::newRow("####V###, older") << "1234V100" << "1234V101" << notNewer;
    QTest::newRow("####C###, newer") << "1234C102" << "1234C101" << newer;
    // The letter does not count, the number does.
    QTest::newRow("C after V") << "1234C102" << "1234V101" << newer;
    QTest::newRow("V after C, the same number") << "1234V101" << "1234C101" << notNewer;
    QTest::newRow("###V#.##, newer") << "123V2.01" << "123V1.99" << newer;
    QTest::newRow("###V#.##, hundredths") << "123V1.10" << "123V1.09" << newer;
    QTest::newRow("###V#.##, older") << "123V1.09" << "123V1.10" << notNewer;
    QTest::newRow("C###V###, newer") << "C123V002" << "C123V001" << newer;
    QTest::newRow("C###V###, the same") << "C123V002" << "C123V002" << notNewer;
    QTest::newRow("C###C###, newer") << "C123C010" << "C123C009" << newer;
    QTest::newRow("C###C###, older") << "C123C008" << "C123C009" << notNewer;
    // A module in its bootloader runs no firmware.
    QTest::newRow("module in its bootloader") << "1234V101" << "1234B105" << newer;
    QTest::newRow("another module type") << "1234V201" << "4321V101" << unknown;
    QTest::newRow("C###V### against ####V###") << "C123V002" << "1234V001" << unknown;
    QTest::newRow("no answer") << "1234V201" << "" << unknown;
    QTest::newRow("an answer of no pattern") << "1234V201" << "1234V1.2" << unknown;
    QTest::newRow("a lower-case letter") << "1234V201" << "1234v101" << unknown;
}

// --if-newer's order over every identifier pattern the loader knows.
void TestHostApp::versionOrder()
{
    QFETCH(QString, file);
    QFETCH(QString, module);
    QFETCH(int, verdict);
    QCOMPARE(int(VersionOrder::fileAgainstModule(file, module)), verdict);
}

void TestHostApp::stationShift_data()
{
    QTest::addColumn<int>("stopAfter");
    // Updates that ended, "FIXTURE SERIAL pass" or "FIXTURE SERIAL fail FAILURE", and "ack" for an
    // operator's acknowledgement, separated by ";".
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("passed");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("yieldPercent"); // -1: none tried
    QTest::addColumn<QString>("topFailures");
    // The fixtures at which the line stopped, and whether it is stopped at the end.
    QTest::addColumn<QString>("stops");
    QTest::addColumn<bool>("stopped");
    // A unit brought again after the events, and why it is refused (empty: it is not).
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("nothing yet") << 3 << "" << 0 << 0 << -1 << "" << "" << false << "A" << "";
    QTest::newRow("a unit passed is refused, a retried one not first pass")
        << 3 << "1 A pass; 2 B fail x; 2 B pass" << 2 << 1 << 50 << "x=1" << "" << false << "A"
        << "A passed already in this shift.";
    QTest::newRow("a failed unit may come again") << 3 << "1 A fail x" << 0 << 1 << 0 << "x=1" << "" << false << "A" << "";
    QTest::newRow("three in a row stop the line") << 3 << "1 A fail x; 2 B fail x; 3 C fail y" << 0 << 3 << 0
                                                  << "x=2,y=1" << "3" << true << "D" << "";
    QTest::newRow("two in a row do not") << 3 << "1 A fail x; 2 B fail x" << 0 << 2 << 0 << "x=2" << "" << false << "" << "";
    QTest::newRow("a pass breaks the row") << 3 << "1 A fail x; 2 B fail x; 3 C pass; 4 D fail x; 5 E fail x" << 1 << 4
                                           << 20 << "x=4" << "" << false << "" << "";
    QTest::newRow("stop after two") << 2 << "1 A fail x; 2 B fail x" << 0 << 2 << 0 << "x=2" << "2" << true << "" << "";
    QTest::newRow("failures while stopped stop it once") << 2 << "1 A fail x; 2 B fail x; 3 C fail x" << 0 << 3 << 0
                                                         << "x=3" << "2" << true << "" << "";
    QTest::newRow("acknowledged: the row starts again") << 2 << "1 A fail x; 2 B fail x; ack; 3 C fail x" << 0 << 3 << 0
                                                        << "x=3" << "2" << false << "" << "";
    QTest::newRow("stops again after the acknowledgement") << 2 << "1 A fail x; 2 B fail x; ack; 3 C fail x; 1 D fail x"
                                                           << 0 << 4 << 0 << "x=4" << "2,1" << true << "" << "";
    QTest::newRow("top three, ties in the order first seen")
        << 9 << "1 A fail a; 1 B fail b; 1 C fail c; 1 D fail d; 1 E fail d" << 0 << 5 << 0 << "d=2,a=1,b=1" << ""
        << false << "" << "";
    QTest::newRow("not a serial number") << 3 << "" << 0 << 0 << -1 << "" << "" << false << "A\tB"
                                         << "A serial number holds printable characters only.";
    QTest::newRow("longer than a label holds") << 3 << "" << 0 << 0 << -1 << "" << "" << false << QString(65, 'A')
                                               << "A serial number has at most 64 characters.";
}

// The counts an operator reads, the units refused, and the line stop after failures in a row.
void TestHostApp::stationShift()
{
    QFETCH(int, stopAfter);
    QFETCH(QString, events);
    StationShift shift(stopAfter);
    QStringList stops;
    // A German window: the banner speaks German, the record keeps the system's own words.
    QTranslator german;
    QVERIFY(german.load(QStringLiteral("dux_de"), QStringLiteral(DUX_TRANSLATION_DIR)));
    QCoreApplication::installTranslator(&german);
    connect(&shift, &StationShift::stopped, this, [&stops, &shift, stopAfter](const QString& reason, int fixture) {
        QVERIFY2(reason.startsWith(QStringLiteral("The line stopped after failures in a row: %1").arg(stopAfter)), qPrintable(reason));
        QVERIFY2(shift.stopReason().startsWith(QStringLiteral("Die Linie hat nach Fehlschlägen in Folge angehalten: %1").arg(stopAfter)),
                 qPrintable(shift.stopReason()));
        stops.append(QString::number(fixture));
    });
    for (const QString& event : events.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = event.trimmed().split(QLatin1Char(' '));
        if (words.first() == QLatin1String("ack"))
            shift.acknowledge();
        else
            shift.noteResult(words.at(0).toInt(), words.at(1), words.at(2) == QLatin1String("pass"), words.value(3));
    }
    QCoreApplication::removeTranslator(&german);
    QTEST(shift.passed(), "passed");
    QTEST(shift.failed(), "failed");
    QTEST(shift.firstPassYield() < 0 ? -1 : qRound(100 * shift.firstPassYield()), "yieldPercent");
    QStringList top;
    for (const StationShift::FailureCount& failure : shift.topFailures())
        top.append(QStringLiteral("%1=%2").arg(failure.first).arg(failure.second));
    QTEST(top.join(QLatin1Char(',')), "topFailures");
    QTEST(stops.join(QLatin1Char(',')), "stops");
    QTEST(shift.isStopped(), "stopped");
    QFETCH(QString, again);
    if (!again.isEmpty())
        QTEST(shift.refusal(again), "refusal");
}

void TestHostApp::stationSerials_data()
{
    QTest::addColumn<QString>("list");
    // take, or back:NUMBER for a unit that failed, separated by spaces.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("error");
    QTest::newRow("in the file's order") << "# shift 1\nA1\n\n  A2  \nA3\n" << "take take take take"
                                         << QStringList{"A1", "A2", "A3", ""} << "";
    QTest::newRow("a failed unit does not use up its number") << "A1\nA2\nA3\n" << "take take back:A1 take take"
                                                              << QStringList{"A1", "A2", "A1", "A3"} << "";
    QTest::newRow("given back: before the later ones") << "A1\nA2\nA3\n" << "take take take back:A2 take"
                                                       << QStringList{"A1", "A2", "A3", "A2"} << "";
    QTest::newRow("listed twice") << "A1\nA2\nA1\n" << "" << QStringList() << "line 3: A1 is listed twice";
    QTest::newRow("no number") << "# none yet\n\n" << "" << QStringList() << "lists no serial number";
    QTest::newRow("a control character") << "A1\nA\x01\n" << "" << QStringList()
                                         << "line 2: A serial number holds printable characters only.";
}

void TestHostApp::stationSerials()
{
    QFETCH(QString, list);
    QFETCH(QString, script);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("serials")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(list.toUtf8());
    file.close();
    StationSerials serials;
    QString problem;
    QCOMPARE(serials.load(file.fileName(), &problem), error.isEmpty());
    QVERIFY2(problem.contains(error), qPrintable(problem));
    QStringList taken;
    for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("take"))
            taken.append(serials.take());
        else
            serials.giveBack(step.section(QLatin1Char(':'), 1));
    }
    QTEST(taken, "taken");
}

void TestHostApp::fixtureOrder_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("before");
    QTest::newRow("2 before 10") << "ttyUSB2" << "ttyUSB10" << true;
    QTest::newRow("10 after 2") << "ttyUSB10" << "ttyUSB2" << false;
    QTest::newRow("by name first") << "ttyACM9" << "ttyUSB0" << true;
    QTest::newRow("the same port") << "ttyS1" << "ttyS1" << false;
}

// Fixtures are numbered in the order an operator counts the ports.
void TestHostApp::fixtureOrder()
{
    QFETCH(QString, port);
    QFETCH(QString, other);
    QTEST(Station::portBefore(port, other), "before");
}

void TestHostApp::closingLine_data()
{
    QTest::addColumn<int>("outcome"); // UpdateResult::Result
    QTest::addColumn<QString>("moduleKey");
    QTest::addColumn<QString>("moduleFirmware");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("line");
    const int planned = int(UpdateResult::Result::Planned);
    const QString plan = QStringLiteral("Would update m (%1) with f.hex (firmware 1234V201): 6,000 bytes, 1,500 flash words, "
                                        "at least 0:03 on the line; nothing was sent to the module%2");
    QTest::newRow("plan") << planned << "m" << "1234V101" << "" << plan.arg(QStringLiteral("firmware 1234V101"), QString());
    // A bootloader's answer is no firmware.
    QTest::newRow("plan, module in its bootloader") << planned << "m" << "1234B101" << ""
                                                    << plan.arg(QStringLiteral("in its bootloader 1234B101"), QString());
    QTest::newRow("plan, module on the file's firmware")
        << planned << "m" << "1234V201" << ""
        << plan.arg(QStringLiteral("firmware 1234V201"), QStringLiteral("; it already runs this firmware"));
    // Ctrl-C before a module was chosen: no empty key.
    QTest::newRow("interrupted before a module was chosen") << int(UpdateResult::Result::Interrupted) << "" << ""
                                                            << "interrupted before the update started"
                                                            << "dux-host: interrupted before the update started";
    QTest::newRow("interrupted in an update") << int(UpdateResult::Result::Interrupted) << "m" << "" << "interrupted"
                                              << "Update of m interrupted before it started (cancelled); the module was not touched";
}

void TestHostApp::summaryCounts_data()
{
    using Outcome = UpdateResult::Result;
    QTest::addColumn<QList<int>>("outcomes"); // UpdateResult::Result, one a module
    QTest::addColumn<QString>("watchCount");
    QTest::addColumn<int>("closingLines"); // below the table: those that did not end updated
    // A resumed module was updated: counted so, and told by the table's row alone.
    QTest::newRow("resumed counts as updated")
        << QList<int>{int(Outcome::Updated), int(Outcome::Resumed), int(Outcome::Failed), int(Outcome::Skipped)}
        << "Watched 4 modules: 2 updated, 1 failed, 1 skipped (already on 1234V201)" << 2;
    QTest::newRow("resumed alone") << QList<int>{int(Outcome::Resumed)}
                                   << "Watched 1 module: 1 updated, 0 failed, 0 skipped (already on 1234V201)" << 0;
}

void TestHostApp::summaryCounts()
{
    QFETCH(QList<int>, outcomes);
    QList<UpdateResult> results;
    for (int outcome : outcomes) {
        UpdateResult result;
        result.result = UpdateResult::Result(outcome);
        result.moduleKey = QStringLiteral("m%1").arg(results.size());
        results.append(result);
    }
    QTEST(UpdateSummary::watchCount(results, QLatin1String(NewFirmware)), "watchCount");
    const QStringList lines = UpdateSummary::table(results).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QTEST(int(lines.size() - 1 - results.size()), "closingLines");
    // None was timed: each row's time is nought, not below it.
    QCOMPARE(int(lines.filter(QRegularExpression(QStringLiteral("(?<![-\\d])0\\.0 s "))).size()), results.size());
}

void TestHostApp::closingLine()
{
    QFETCH(int, outcome);
    QFETCH(QString, moduleKey);
    QFETCH(QString, moduleFirmware);
    QFETCH(QString, failure);
    QFETCH(QString, line);
    UpdateResult result;
    result.result = UpdateResult::Result(outcome);
    result.moduleKey = moduleKey;
    result.firmwareBefore = moduleFirmware;
    result.failureText = failure;
    result.fileName = QStringLiteral("f.hex");
    result.fileIdentifier = QStringLiteral("1234V201");
    result.bytes = 6000;
    result.estimatedMs = 3000;
    QCOMPARE(result.closingLine(), line);
}

void TestHostApp::closingState_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("erases"); // false: a verify, a read-back or a skip
    QTest::addColumn<QString>("answer"); // the module's version, asked after the run; empty: none
    QTest::addColumn<QString>("state");
    const QString again = QStringLiteral("; run the update again");
    const QString notErased = QStringLiteral("the module is in its bootloader, its firmware not yet erased") + again;
    const QString noFirmware = QStringLiteral("the module stays in its bootloader with no firmware") + again;
    const QString unknown = QStringLiteral("state unknown: check with --list");
    QTest::newRow("refused before the entry") << "" << true << "1234B101" << "the module was not touched";
    QTest::newRow("entry, firmware") << "entry" << true << "1234V101" << "the module runs its firmware 1234V101" + again;
    QTest::newRow("entry, bootloader") << "entry" << true << "1234B101" << notErased;
    QTest::newRow("parameters, bootloader") << "parameters" << true << "1234B101" << notErased;
    QTest::newRow("erase, bootloader") << "erase" << true << "1234B101" << noFirmware;
    QTest::newRow("store, bootloader") << "store" << true << "1234B101" << noFirmware;
    QTest::newRow("restart, bootloader") << "restart" << true << "1234B101"
                                         << "the module is in its bootloader, the new firmware written" + again;
    QTest::newRow("restart, new firmware") << "restart" << true << "1234V200" << "the module runs its firmware 1234V200" + again;
    // A verify or a skip restarts without an erase: a failed restart leaves the firmware it held.
    QTest::newRow("verify's restart, bootloader") << "restart" << false << "1234B101" << notErased;
    // The host's rule: a 'b' in either case, in an answer that passes the version test.
    QTest::newRow("lower-case b") << "write" << true << "1234b101" << noFirmware;
    QTest::newRow("firmware whose answer has a b") << "detection" << true << "<b>1234V101</b>"
                                                   << "the module runs its firmware <b>1234V101</b>" + again;
    QTest::newRow("no answer") << "write" << true << "" << unknown;
    QTest::newRow("junk answer") << "entry" << true << "1234B101\x1b[2J" << unknown;
}

// Where the run leaves the module, by the phase it reached and what the module answers after it.
void TestHostApp::closingState()
{
    QFETCH(QString, phase);
    QFETCH(bool, erases);
    QFETCH(QString, answer);
    QFETCH(QString, state);
    QCOMPARE(UpdateResult::moduleStateAfter(phase, erases, answer), state);
}

void TestHostApp::brokenPluginIsReported_data()
{
    QTest::addColumn<bool>("withUpdatePlugin");
    QTest::addColumn<QStringList>("simulatorArguments");
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");
    const QStringList list{QStringLiteral("--list")};
    const QString header = QStringLiteral("  module               port     type  address  running   version   link");
    QTest::newRow("the host goes on")
        << true << QStringList() << list << 0
        << QStringList{QStringLiteral("1 module"), header,
                       QStringLiteral("  ttySIM0/DUX1234/id1  ttySIM0  1234        1  firmware  1234V101  Serial link"),
                       QStringLiteral("1 plug-in"), QStringLiteral("  Firmware Update")};
    // A module's text cannot set the terminal's title or colours: its control characters are shown as
    // escapes; JSON escapes them as JSON does. Such an answer is no version: what the module runs is not
    // known.
    const QStringList escapes{QStringLiteral("--firmware"), QStringLiteral("1234V1\x1b]0;x\x07")};
    QTest::newRow("--list, control characters in the version")
        << true << escapes << list << 0
        << QStringList{QStringLiteral("1 module"),
                       QStringLiteral("  module               port     type  address  running  version             link"),
                       QStringLiteral("  ttySIM0/DUX1234/id1  ttySIM0  1234        1  -        1234V1\\x1b]0;x\\x07  Serial link"),
                       QStringLiteral("1 plug-in"), QStringLiteral("  Firmware Update")};
    QTest::newRow("--list --json")
        << true << escapes << QStringList{QStringLiteral("--list"), QStringLiteral("--json")} << 0
        << QStringList{QStringLiteral("{\"modules\":[{\"address\":\"id1\",\"link\":\"Serial link\",\"module\":\"ttySIM0/DUX1234/id1\","
                                      "\"port\":\"ttySIM0\",\"running\":null,\"type\":\"DUX1234\","
                                      "\"version\":\"1234V1\\u001b]0;x\\u0007\"}],\"plugins\":[\"Firmware Update\"],"
                                      "\"schema\":2}")};
    // The letter rule holds only for answers that pass the version test: this firmware is no bootloader.
    QTest::newRow("--list, a firmware whose version has a b")
        << true << QStringList{QStringLiteral("--firmware"), QStringLiteral("<b>1234V101</b>")} << list << 0
        << QStringList{QStringLiteral("1 module"),
                       QStringLiteral("  module                  port     type     address  running   version          link"),
                       QStringLiteral("  ttySIM0/DUXUnknown/id1  ttySIM0  Unknown        1  firmware  <b>1234V101</b>  Serial link"),
                       QStringLiteral("1 plug-in"), QStringLiteral("  Firmware Update")};
    QTest::newRow("without the update plug-in nothing is updated") << false << QStringList() << QStringList() << 2
                                                                   << QStringList();
}

void TestHostApp::brokenPluginIsReported()
{
    QFETCH(bool, withUpdatePlugin);
    QFETCH(QStringList, simulatorArguments);
    QFETCH(QStringList, mode);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);

    const QString folder = pluginFolderWithBrokenPlugin(withUpdatePlugin);
    QVERIFY(!folder.isEmpty());
    QPluginLoader expected(QDir(folder).filePath(QStringLiteral("libbroken.so")));
    QVERIFY(!expected.load());
    QVERIFY(startSimulator(simulatorArguments));
    if (mode.isEmpty())
        mode = QStringList{QStringLiteral("--headless"), QStringLiteral("--file"), makeFirmware(QLatin1String(NewFirmware))};
    const Run run = runHost(mode + QStringList{QStringLiteral("--plugins"), folder, QStringLiteral("--port-file"),
                                               m_folder->filePath(QStringLiteral("ports"))}
                            + QuickSearch);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(QStringLiteral("dux-host: plug-in libbroken.so not loaded: ") + expected.errorString()),
             qPrintable(run.err));
    QCOMPARE(run.out, out);
    if (!withUpdatePlugin)
        QVERIFY2(run.err.contains(QStringLiteral("no \"Firmware update\" plug-in in ") + folder), qPrintable(run.err));
}

void TestHostApp::completion_data()
{
    QTest::addColumn<QStringList>("line"); // the words after dux-host, the last one being completed
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("--result") << QStringList{QStringLiteral("--result"), QStringLiteral("")}
                              << QStringList{"updated", "failed", "interrupted", "skipped", "not started", "resumed",
                                             "line stopped", "line restarted"};
    QTest::newRow("--result n") << QStringList{QStringLiteral("--result"), QStringLiteral("n")} << QStringList{"not started"};
    QTest::newRow("--window 1") << QStringList{QStringLiteral("--window"), QStringLiteral("1")}
                                << QStringList{"1", "10", "11", "12", "13", "14", "15", "16"};
    QTest::newRow("--records") << QStringList{QStringLiteral("--records"), QStringLiteral("@folder/fi")}
                               << QStringList{"@folder/firmware-1234V201.hex"};
    QTest::newRow("--log") << QStringList{QStringLiteral("--log"), QStringLiteral("@folder/fi")}
                           << QStringList{"@folder/firmware-1234V201.hex"};
    QTest::newRow("--serials") << QStringList{QStringLiteral("--serials"), QStringLiteral("@folder/fi")}
                               << QStringList{"@folder/firmware-1234V201.hex"};
    // The module keys of the port list already on the line, found in well under a second.
    QTest::newRow("--module after --port-file")
        << QStringList{QStringLiteral("--port-file"), QStringLiteral("@folder/ports"), QStringLiteral("--module"), QString()}
        << QStringList{"ttySIM0/DUX1234/id1"};
}

void TestHostApp::completion()
{
    QFETCH(QStringList, line);
    QFETCH(QStringList, offered);
    QVERIFY(!makeFirmware(QLatin1String(NewFirmware)).isEmpty());
    QVERIFY(startSimulator({}));
    line.replaceInStrings(QStringLiteral("@folder"), m_folder->path());
    offered.replaceInStrings(QStringLiteral("@folder"), m_folder->path());
    QStringList words{QStringLiteral("dux-host")};
    for (const QString& word : qAsConst(line))
        words.append(QLatin1Char('\'') + word + QLatin1Char('\''));
    const QString script = QStringLiteral("source '%1'; COMP_WORDS=(%2); COMP_CWORD=%3; _dux_host; printf '%s\\n' \"${COMPREPLY[@]}\"")
                               .arg(QLatin1String(DUX_COMPLETION), words.join(QLatin1Char(' ')))
                               .arg(line.size());
    QProcess bash;
    QProcessEnvironment environment = hostEnvironment();
    environment.insert(QStringLiteral("PATH"), QCoreApplication::applicationDirPath() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    bash.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    QVERIFY(bash.waitForFinished(HostTimeoutMs));
    QCOMPARE(QString::fromLocal8Bit(bash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), offered);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

void TestHostApp::doctorFindings_data()
{
    QTest::addColumn<int>("portMode"); // of the made-up ttyUSB0
    QTest::addColumn<QString>("user"); // how the user stands to the port's group: none, listed, primary
    QTest::addColumn<bool>("rule");
    QTest::addColumn<int>("latencyMs"); // of the adapter ttyUSB0; -1: its driver has no timer
    QTest::addColumn<bool>("modemManager");
    QTest::addColumn<bool>("held"); // a child process holds the port open
    QTest::addColumn<QString>("plugins"); // ok, missing, empty, broken
    QTest::addColumn<QString>("records"); // ok, unwritable, server
    QTest::addColumn<QString>("checks");
    QTest::addColumn<QString>("fix");
    QTest::newRow("all is well") << 0660 << "listed" << true << 1 << false << false << "ok" << "ok" << "" << "";
    QTest::newRow("not in the port's group") << 0660 << "none" << true << 1 << false << false << "ok" << "ok"
                                             << "SerialAccess" << "sudo usermod -aG benchport bench";
    QTest::newRow("the port's group is the user's own") << 0660 << "primary" << true << 1 << false << false << "ok"
                                                        << "ok" << "" << "";
    QTest::newRow("a mode only for the owner") << 0600 << "listed" << true << 1 << false << false << "ok" << "ok"
                                               << "SerialAccess" << "sudo chgrp dialout";
    QTest::newRow("a mode open to all") << 0666 << "none" << true << 1 << false << false << "ok" << "ok" << "" << "";
    QTest::newRow("the udev rule missing") << 0660 << "listed" << false << 1 << false << false << "ok" << "ok"
                                           << "UdevRule" << "sudo udevadm control --reload-rules";
    QTest::newRow("a slow latency timer") << 0660 << "listed" << true << 16 << false << false << "ok" << "ok"
                                          << "LatencyTimer" << "echo 1 | sudo tee ";
    QTest::newRow("a latency timer of 2 ms") << 0660 << "listed" << true << 2 << false << false << "ok" << "ok"
                                             << "LatencyTimer" << "/ttyUSB0/latency_timer";
    QTest::newRow("an adapter without a timer") << 0660 << "listed" << true << -1 << false << false << "ok" << "ok"
                                                << "" << "";
    QTest::newRow("a modem manager, no rule") << 0660 << "listed" << false << 1 << true << false << "ok" << "ok"
                                              << "UdevRule,ModemManager" << "sudo systemctl disable --now ModemManager";
    QTest::newRow("a modem manager told by the rule") << 0660 << "listed" << true << 1 << true << false << "ok"
                                                      << "ok" << "" << "";
    QTest::newRow("a port held by another program") << 0660 << "listed" << true << 1 << false << true << "ok" << "ok"
                                                    << "PortHeld" << "is held by sleep (process ";
    QTest::newRow("no plug-in folder") << 0660 << "listed" << true << 1 << false << false << "missing" << "ok"
                                       << "Plugins" << "does not exist";
    QTest::newRow("an empty plug-in folder") << 0660 << "listed" << true << 1 << false << false << "empty" << "ok"
                                             << "Plugins" << "holds no plug-in";
    QTest::newRow("a plug-in that does not load") << 0660 << "listed" << true << 1 << false << false << "broken"
                                                  << "ok" << "Plugins" << "libbroken.so cannot be loaded";
    QTest::newRow("records that cannot be written") << 0660 << "listed" << true << 1 << false << false << "ok"
                                                    << "unwritable" << "Records" << "mkdir -p ";
    QTest::newRow("a records server out of reach") << 0660 << "listed" << true << 1 << false << false << "ok"
                                                   << "server" << "Records" << "export DUX_RECORDS=";
}

// The computer's check on a made-up machine in the test's folder; one finding per fault, and its fix.
void TestHostApp::doctorFindings()
{
    QFETCH(int, portMode);
    QFETCH(QString, user);
    QFETCH(bool, rule);
    QFETCH(int, latencyMs);
    QFETCH(bool, modemManager);
    QFETCH(bool, held);
    QFETCH(QString, plugins);
    QFETCH(QString, records);
    QFETCH(QString, checks);
    QFETCH(QString, fix);

    const QDir root(m_folder->path());
    Doctor::Machine machine;
    for (QString* place : {&machine.sysRoot, &machine.devRoot, &machine.procRoot})
        *place = root.filePath(place->mid(1));
    machine.udevRuleFolders = QStringList{root.filePath(QStringLiteral("rules.d"))};
    machine.groupFile = writeFile(QStringLiteral("group"), "");
    for (const QString& folder : {machine.devRoot, machine.procRoot, machine.udevRuleFolders.constFirst(),
                                  machine.sysRoot + QStringLiteral("/bus/usb-serial/devices/ttyUSB0")})
        QVERIFY(root.mkpath(folder));
    const QString port = machine.devRoot + QStringLiteral("/ttyUSB0");
    QFile node(port);
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    QVERIFY(::chmod(QFile::encodeName(port).constData(), mode_t(portMode)) == 0);
    struct stat portStat {};
    QVERIFY(::stat(QFile::encodeName(port).constData(), &portStat) == 0);
    machine.user = {QStringLiteral("bench"), 4242, user == QLatin1String("primary") ? portStat.st_gid : 4243};
    QFile groups(machine.groupFile);
    QVERIFY(groups.open(QIODevice::WriteOnly));
    groups.write(QStringLiteral("benchport:x:%1:%2\n").arg(portStat.st_gid).arg(user == QLatin1String("listed") ? "other,bench" : "other").toLatin1());
    groups.close();
    if (rule)
        QVERIFY(QFile(root.filePath(QStringLiteral("rules.d/60-dux-modules.rules"))).open(QIODevice::WriteOnly));
    if (latencyMs >= 0) {
        QFile timer(machine.sysRoot + QStringLiteral("/bus/usb-serial/devices/ttyUSB0/latency_timer"));
        QVERIFY(timer.open(QIODevice::WriteOnly));
        timer.write(QByteArray::number(latencyMs) + '\n');
    }
    if (modemManager) {
        QVERIFY(root.mkpath(QStringLiteral("proc/4711")));
        QFile comm(machine.procRoot + QStringLiteral("/4711/comm"));
        QVERIFY(comm.open(QIODevice::WriteOnly));
        comm.write("ModemManager\n");
    }
    QProcess holder;
    if (held) {
        // This computer's processes, among them a child that has the port open.
        machine.procRoot = QStringLiteral("/proc");
        holder.setStandardInputFile(port);
        holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(holder.waitForStarted(StartTimeoutMs));
    }
    QString pluginFolder = QLatin1String(DUX_PLUGIN_DIR);
    if (plugins == QLatin1String("missing"))
        pluginFolder = root.filePath(QStringLiteral("no-plugins"));
    else if (plugins == QLatin1String("empty"))
        QVERIFY(root.mkpath(pluginFolder = root.filePath(QStringLiteral("empty-plugins"))));
    else if (plugins == QLatin1String("broken"))
        QVERIFY(!(pluginFolder = pluginFolderWithBrokenPlugin(true)).isEmpty());
    QString recordsLocation = root.filePath(QStringLiteral("records/records.sqlite"));
    if (records == QLatin1String("unwritable"))
        recordsLocation = writeFile(QStringLiteral("a-file"), "") + QStringLiteral("/records.sqlite");
    else if (records == QLatin1String("server"))
        recordsLocation = QStringLiteral("postgresql://bench:secret@127.0.0.1:1/dux");

    const QVector<Doctor::Finding> findings = Doctor(machine, pluginFolder, recordsLocation).examine();
    const qint64 holderId = holder.processId();
    holder.kill();
    holder.waitForFinished(StartTimeoutMs);
    const QMetaEnum names = QMetaEnum::fromType<Doctor::Check>();
    QStringList found;
    for (const Doctor::Finding& finding : findings)
        found.append(QLatin1String(names.valueToKey(int(finding.check))));
    const QString report = Doctor::report(findings);
    QVERIFY2(found.join(QLatin1Char(',')) == checks, qPrintable(report));
    if (checks.isEmpty())
        QCOMPARE(report, QStringLiteral("All is well: this computer is ready for updates.\n"));
    else
        QVERIFY2(report.contains(fix)
                     && report.startsWith(findings.size() == 1 ? QStringLiteral("1 finding:\n")
                                                               : QStringLiteral("%1 findings:\n").arg(findings.size())),
                 qPrintable(report));
    if (held)
        QVERIFY2(report.contains(QStringLiteral("Fix: kill %1").arg(holderId)), qPrintable(report));
    // dux-host --doctor on this computer: this finding at least, so it ends with 1.
    if (records == QLatin1String("unwritable")) {
        const Run run = runHost({QStringLiteral("--doctor"), QStringLiteral("--records"), recordsLocation,
                                 QStringLiteral("--plugins"), pluginFolder});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.join(QLatin1Char('\n')).contains(findings.constLast().problem), qPrintable(run.out.join(QLatin1Char('\n'))));
    }
}

QTEST_GUILESS_MAIN(TestHostApp)
// Each capture of the corpus (data/captures/, made by ./dux captures) and its one-line expectation
// "<exit code> <result> <firmware file> [dux-host options]": dux-sim plays the captured module, and
// today's dux-host must end as it did then with the very same requests.
void TestHostApp::replayedCaptures_data()
{
    QTest::addColumn<QString>("capture");
    QTest::addColumn<QString>("expectation");
    // The start of dux-sim's line on the first request that departs; empty: none may.
    QTest::addColumn<QString>("departure");
    QTest::addColumn<QStringList>("replayOptions");
    const QStringList unpaced{QStringLiteral("--unpaced")};
    const QDir corpus(QLatin1String(DUX_CAPTURE_DIR));
    const QStringList expectations = corpus.entryList({QStringLiteral("*.expect")}, QDir::Files, QDir::Name);
    QVERIFY(!expectations.isEmpty());
    for (const QString& name : expectations) {
        QFile file(corpus.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString base = name.chopped(int(qstrlen(".expect")));
        QTest::newRow(qPrintable(base)) << corpus.filePath(base + QStringLiteral(".pcap"))
                                        << QString::fromUtf8(file.readLine()).trimmed() << QString() << unpaced;
    }
    // A host that asks one more address than the capture's: its second request is not the captured one.
    QTest::newRow("departs-another-address")
        << corpus.filePath(QStringLiteral("page-buffer-512.pcap")) << QStringLiteral("1 failed 1234V201.hex --window 1 --addresses 1,2")
        << QStringLiteral("request 2 departs from the capture: expected version request to address 1, got version request to address 2")
        << unpaced;
    // At the captured delays a window's replies still come in their order.
    QTest::newRow("paced-window") << corpus.filePath(QStringLiteral("page-buffer-256-window.pcap"))
                                  << QStringLiteral("0 updated 1234V201.hex") << QString() << QStringList();
}

void TestHostApp::replayedCaptures()
{
    QFETCH(QString, capture);
    QFETCH(QString, expectation);
    QFETCH(QString, departure);
    QFETCH(QStringList, replayOptions);

    QStringList expected = expectation.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QVERIFY2(expected.size() >= 3, qPrintable(expectation));
    const int exitCode = expected.takeFirst().toInt();
    const QString result = expected.takeFirst();
    const QString firmware = QDir(QLatin1String(DUX_CAPTURE_DIR)).filePath(expected.takeFirst());
    QVERIFY(startSimulator(QStringList{QStringLiteral("--replay"), capture} + replayOptions));
    const Run run = runHost(updateArguments(firmware) + expected << QStringLiteral("--json"));
    m_simulator->terminate();
    QVERIFY(m_simulator->waitForFinished(StartTimeoutMs));
    const QStringList told = QString::fromLocal8Bit(m_simulator->readAllStandardOutput()).split(QLatin1Char('\n'));
    // A change that alters the requests fails here, with the first request that departs.
    const QStringList departed = told.filter(QStringLiteral(" departs from the capture: "))
                                 + told.filter(QStringLiteral(" comes after the last one of the capture"));
    QVERIFY2(departure.isEmpty() ? departed.isEmpty() : departed.size() == 1 && departed.first().contains(departure),
             qPrintable(told.join(QLatin1Char('\n'))));
    const QRegularExpressionMatch answered =
        QRegularExpression(QStringLiteral("replay answered (\\d+) of (\\d+) requests")).match(told.join(QLatin1Char('\n')));
    QVERIFY2(answered.hasMatch(), qPrintable(told.join(QLatin1Char('\n'))));
    QVERIFY2(!departure.isEmpty() || answered.captured(1) == answered.captured(2), qPrintable(answered.captured(0)));
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(QJsonDocument::fromJson(run.out.value(0).toUtf8()).object().value(QLatin1String("result")).toString(), result);
}

// --json --json-progress: a JSON line as the update reaches each phase and moves on by a percent, the time
// the whole update still takes, and the result's object last.
void TestHostApp::jsonProgressEvents()
{
    QVERIFY(startSimulator({QStringLiteral("--baud"), QStringLiteral("57600")}));
    const Run run = runHost(updateArguments(makeFirmware(QLatin1String(NewFirmware)))
                            + QStringList{QStringLiteral("--json"), QStringLiteral("--json-progress")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.size() > 2);
    const QJsonObject result = QJsonDocument::fromJson(run.out.last().toUtf8()).object();
    QCOMPARE(result.value(QLatin1String("result")).toString(), QStringLiteral("updated"));
    QVERIFY(!result.contains(QLatin1String("event")));
    QStringList phases;
    int percent = 0;
    int writeEvents = 0;
    for (const QString& line : run.out.mid(0, run.out.size() - 1)) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(event.value(QLatin1String("event")).toString(), QStringLiteral("progress"));
        QCOMPARE(event.value(QLatin1String("module")).toString(), QStringLiteral("ttySIM0/DUX1234/id1"));
        const QString phase = event.value(QLatin1String("phase")).toString();
        const bool samePhase = !phases.isEmpty() && phases.last() == phase;
        if (!samePhase)
            phases.append(phase);
        writeEvents += phase == QLatin1String("write") ? 1 : 0;
        // Within a phase, a line only when the update has moved on by a percent.
        const int told = event.value(QLatin1String("percent")).toInt();
        QVERIFY2(samePhase ? told > percent : told >= percent, qPrintable(line));
        percent = told;
        const QJsonValue eta = event.value(QLatin1String("etaSeconds"));
        // The whole update's time still to go, from the entry on, and at least a second while it runs.
        QVERIFY2(eta.toDouble() >= 1, qPrintable(line));
    }
    QCOMPARE(phases, QStringList({"entry", "detection", "parameters", "erase", "write", "verify", "store", "restart",
                                  "reconnect"}));
    // The write, most of the update's time, is told as it goes.
    QVERIFY2(writeEvents > 10, qPrintable(QString::number(writeEvents)));
    QVERIFY(percent <= 100);
}

// Text from modules, users and hosts reaches --history's CSV as no formula and its table and CSV with
// visible escapes; a real SQLite file read by dux-host.
void TestHostApp::historyNeutralisesText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("csvField");
    QTest::addColumn<QString>("tableCell");
    QTest::newRow("plain") << "Checksum read error!" << "Checksum read error!" << "Checksum read error!";
    QTest::newRow("formula") << "=1+1" << "'=1+1" << "=1+1";
    QTest::newRow("plus") << "+1" << "'+1" << "+1";
    QTest::newRow("minus") << "-1" << "'-1" << "-1";
    QTest::newRow("at") << "@SUM(A1)" << "'@SUM(A1)" << "@SUM(A1)";
    QTest::newRow("tab first") << "\t=1" << "'\\x09=1" << "\\x09=1";
    QTest::newRow("carriage return first") << "\r=1" << "'\\x0d=1" << "\\x0d=1";
    QTest::newRow("terminal title") << "\x1b]0;owned\x07" << "\\x1b]0;owned\\x07" << "\\x1b]0;owned\\x07";
    QTest::newRow("formula with a quote") << "=HYPERLINK(\"x\")" << "\"'=HYPERLINK(\"\"x\"\")\"" << "=HYPERLINK(\"x\")";
}

void TestHostApp::historyNeutralisesText()
{
    QFETCH(QString, text);
    QFETCH(QString, csvField);
    QFETCH(QString, tableCell);

    // A new folder is made on purpose only.
    const QString location = m_folder->filePath(QStringLiteral("line/records.sqlite"));
    QCOMPARE(runHost({QStringLiteral("--history"), QStringLiteral("--records"), location}).exitCode, 2);
    QVERIFY(!QFileInfo::exists(m_folder->filePath(QStringLiteral("line"))));
    QCOMPARE(runHost({QStringLiteral("--history"), QStringLiteral("--records-init"), QStringLiteral("--records"), location}).exitCode, 0);
    {
        RecordStore store(location);
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        UpdateRecord record;
        record.id = QStringLiteral("r1");
        record.startedUtc = QDateTime::currentDateTimeUtc();
        record.durationMs = 1000;
        record.moduleKey = QStringLiteral("ttySIM0/DUX1234/id1");
        record.result = UpdateRecord::Result::Failed;
        record.station = text;
        record.failureText = text;
        // A scanner's serial number is outside text too.
        record.serialNumber = text;
        QVERIFY2(store.insert(record), qPrintable(store.errorString()));
    }
    const Run csv = runHost({QStringLiteral("--history"), QStringLiteral("--csv"), QStringLiteral("--records"), location});
    QCOMPARE(csv.exitCode, 0);
    QCOMPARE(csv.out.size(), 2);
    // The failure and the serial number, then the fixture (none) and the spool's mark.
    QVERIFY2(csv.out.last().endsWith(QLatin1Char(',') + csvField + QLatin1Char(',') + csvField + QStringLiteral(",,")),
             qPrintable(csv.out.last()));
    QVERIFY2(csv.out.last().contains(QLatin1Char(',') + csvField + QLatin1Char(',')), qPrintable(csv.out.last()));
    const Run table = runHost({QStringLiteral("--history"), QStringLiteral("--records"), location});
    QCOMPARE(table.exitCode, 0);
    QCOMPARE(table.out.size(), 2);
    QVERIFY2(table.out.last().endsWith(QStringLiteral("  ") + tableCell), qPrintable(table.out.last()));
}

#include "tst_hostapp.moc"
