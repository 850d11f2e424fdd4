/*
 * Loads the 7-Zip library, checks that its interface layout and string allocator can be used, and
 * drives one extraction from start to end. The archive file is opened through the library's 7z
 * handler, and every item's properties are read and checked before any item data is decoded. The
 * items are then decoded into the output folder's staging area and committed in one step at the
 * end. A single Failure object is shared by the input stream and the open and extract callbacks;
 * what it records is turned into Error exceptions. If an Error leaves extract before commit, the
 * OutputFolder destructor removes the staging folder.
 */
#include "sevenzip/sevenzip.h"

#include "core/printable.h"
#include "sevenzip/callbacks.h"
#include "sevenzip/library_p.h"
#include "sevenzip/native.h"

#include <QRandomGenerator>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

// Loading the library, and the extraction from opening the archive to moving its items into place.
namespace SevenZip {

namespace {

using namespace Com;
using namespace Callbacks;

// Refuses the whole archive at the first item that breaks a limit, has an unusable path, or
// repeats a name already seen, so a refusal stops before any data is decoded.
std::vector<Item> readItems(IInArchive *archive, const Library::Private &library, const Limits &limits)
{
    std::uint32_t count = 0;
    if (archive->GetNumberOfItems(&count) != kOk)
        throw Error(QStringLiteral("Could not open the archive"));
    // Checked before the vector is sized, so a huge item count is refused instead of allocated.
    const QString tooMany = itemCountRefusal(count, limits);
    if (!tooMany.isEmpty())
        throw Error(QStringLiteral("Could not extract the archive: ") + tooMany);
    std::vector<Item> items(count);
    ItemNames names;
    for (std::uint32_t index = 0; index < count; ++index) {
        Item &item = items[index];
        Property path(library), isDir(library), attributes(library), modified(library), method(library);
        archive->GetProperty(index, PropPath, path.out());
        archive->GetProperty(index, PropIsDir, isDir.out());
        archive->GetProperty(index, PropAttributes, attributes.out());
        archive->GetProperty(index, PropModified, modified.out());
        archive->GetProperty(index, PropMethod, method.out());
        // An item without a string path keeps an empty path, and checkItemPath then judges that
        // empty path.
        if (path.value().vt == VtBstr)
            item.path = fromOle(path.value().bstrVal);
        // Items without a string method skip the decoder-memory check; a method that the check
        // refuses stops the extraction.
        const QString memory = method.value().vt == VtBstr
                                   ? decoderMemoryRefusal(fromOle(method.value().bstrVal), limits)
                                   : QString();
        if (!memory.isEmpty())
            throw Error(QStringLiteral("Could not extract the archive: ") + memory);
        // A missing or non-boolean property counts as a file.
        item.isDir = isDir.value().vt == VtBool && isDir.value().boolVal != 0;
        if (attributes.value().vt == VtUi4) {
            item.meta.hasAttributes = true;
            item.meta.attributes = attributes.value().ulVal;
        }
        if (modified.value().vt == VtFiletime) {
            // The two 32-bit halves form one tick count; for example, high 1 and low 5 give
            // 4294967301.
            const std::uint64_t ticks =
                std::uint64_t(modified.value().filetime.high) << 32 | modified.value().filetime.low;
            // Beyond the signed range no system keeps the time; the item is written without it.
            item.meta.hasModified = ticks <= kLargestFileTime;
            item.meta.modified = item.meta.hasModified ? ticks : 0;
        }
        // Only a non-folder can be a link; an item without attributes passes 0, the field's
        // default.
        item.isSymlink = !item.isDir && isUnixSymlink(item.meta.attributes);
        ItemPath checked = checkItemPath(item.path, limits);
        if (!checked.refusal.isEmpty())
            throw extractError(checked.refusal, item.path);
        item.components = std::move(checked.components);
        // add fails when the components repeat an earlier item's components, so a second item
        // naming the same place is refused.
        if (!names.add(item.components))
            throw extractError(QStringLiteral("two items with one name"), item.path);
    }
    return items;
}

// Explains an Open that returned kFalse, using the archive's error flags. The bits are tested in a
// fixed order, so when several are set the first one wins; for example, 0x21 reports "not a 7z
// archive".
QString openFailure(IInArchive *archive, const Library::Private &library, bool passwordAsked)
{
    Property flags(library);
    archive->GetArchiveProperty(PropErrorFlags, flags.out());
    // A missing or non-integer property counts as no flags set.
    const std::uint32_t value = flags.value().vt == VtUi4 ? flags.value().ulVal : 0;
    if (value & 0x1)
        return QStringLiteral("not a 7z archive");
    if (value & 0x20)
        return QStringLiteral("unexpected end of data (truncated archive)");
    if (value & 0x2)
        return QStringLiteral("headers error");
    if (value & 0x100)
        return QStringLiteral("unsupported archive");
    if (passwordAsked) // encrypted headers that do not decrypt
        return QStringLiteral("wrong password or damaged headers");
    return QStringLiteral("damaged archive");
}

// The decoder runs several threads only where they fit in this: data packed in small independent
// pieces (fast packing levels) decodes in parallel with little memory, while a large dictionary packed
// in one piece cannot be decoded in parallel and would only hold about 100 MB more in buffers.
constexpr std::uint64_t kDecoderMemory = 128 * 1024 * 1024;

// Asks the handler to keep its decoder within kDecoderMemory through the memuse option. A handler
// without ISetProperties keeps its default, and the result of SetProperties does not stop the
// extraction.
void limitDecoderMemory(IInArchive *archive)
{
    Ref<ISetProperties> options;
    if (archive->QueryInterface(ISetProperties::iid, options.out()) != kOk || !options)
        return;
    const OleChar *const names[] = {L"memuse"};
    PropVariant limit{};
    limit.vt = VtUi8;
    limit.uhVal = kDecoderMemory;
    options->SetProperties(names, &limit, 1);
}

// Asks the library which IUnknown layout it was built with. A library without GetModuleProp, or
// one that gives no integer answer, falls to the platform default: refused on POSIX, accepted on
// Windows.
bool hasCurrentLayout(void *handle)
{
    const auto getModuleProp =
        reinterpret_cast<GetModulePropFunction>(Native::findSymbol(handle, "GetModuleProp"));
    PropVariant type{};
    if (!getModuleProp || getModuleProp(ModulePropInterfaceType, &type) != kOk || type.vt != VtUi4)
        return !Native::kUnknownLayoutMeansOld;
    return type.ulVal == 0; // 0: IUnknown without a virtual destructor
}

// Finds CreateObject, checks the layout, then finds the string allocator, in that order. Any throw
// destroys d, whose destructor unloads the handle that was already loaded.
std::unique_ptr<Library::Private> load(const QString &path)
{
    auto d = std::make_unique<Library::Private>();
    d->handle = Native::loadLibrary(path);
    if (!d->handle)
        throw Error(QStringLiteral("Failed to load the 7-zip library"));
    d->createObject = Native::findSymbol(d->handle, "CreateObject");
    if (!d->createObject)
        throw Error(QStringLiteral("Failed to get CreateObject function"));
    if (!hasCurrentLayout(d->handle))
        throw Error(QStringLiteral("Unsupported 7-zip library: its interface layout is too old"));
    if (!Native::findStringFunctions(d->handle, *d))
        throw Error(QStringLiteral("Unsupported 7-zip library: its string functions are missing"));
    return d;
}

} // namespace

// The size minus 1 leaves out the array's terminating zero, so each index falls in 0..61 and only
// letters and digits are drawn.
QString stagingName()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QString::fromLatin1(kStagingPrefix);
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)]);
    return name;
}

// Both the path and the reason pass through escapeUnprintable; an empty reason adds nothing to the
// message.
Error extractError(const QString &what, const QString &path, const QString &reason)
{
    QString message =
        QStringLiteral("Could not extract the archive: %1 \"%2\"").arg(what, escapeUnprintable(path));
    if (!reason.isEmpty())
        message += QStringLiteral(": ") + escapeUnprintable(reason);
    return Error(message);
}

Library::Private::~Private()
{
    if (handle)
        Native::unloadLibrary(handle);
}

// An empty path lets Native::loadLibrary pick the platform's own library.
Library::Library() : d(load(QString())) {}

Library::Library(const QString &path) : d(load(path)) {}

Library::~Library() = default;

Extractor::Extractor(const Library &library, const QString &password, const Limits &limits)
    : m_library(library), m_password(password), m_limits(limits)
{
}

// The order matters: the input is opened, then the output folder, then the archive, which may ask
// for a password; the items are then read and decoded. Any Error thrown before commit leaves the
// staging folder to the OutputFolder destructor.
void Extractor::extract(const QString &archivePath, const QString &folder) const
{
    const Library::Private &library = *m_library.d;
    Failure failure; // of every callback, the input's reads included
    Ref<FileInStream> input(new FileInStream(archivePath, failure));
    if (!input->open())
        throw Error(QStringLiteral("Could not open the archive: %1").arg(input->errorString()));

    // Checked, emptied and held open before the slow key derivation: nothing can take its place then.
    Native::OutputFolder output(folder);

    Ref<IInArchive> archive;
    const auto createObject = reinterpret_cast<CreateObjectFunction>(library.createObject);
    if (createObject(&kSevenZipFormat, &IInArchive::iid, archive.out()) != kOk || !archive)
        throw Error(QStringLiteral("Could not open the archive: the 7-zip library has no 7z handler"));

    PasswordSource password(library, m_password);
    Ref<OpenCallback> openCallback(new OpenCallback(password));
    const std::uint64_t maxCheckStartPosition = 0; // the archive starts at the first byte
    const HResult opened = archive->Open(input.get(), &maxCheckStartPosition, openCallback.get());
    // Failures that the stream or the callbacks recorded take precedence over the code Open
    // returned.
    if (failure.failed())
        throw Error(failure.message({}, m_limits));
    // kFalse means the handler did not accept the data; openFailure asks the archive why.
    if (opened == kFalse)
        throw Error(QStringLiteral("Could not open the archive: %1")
                        .arg(openFailure(archive.get(), library, password.asked())));
    if (opened != kOk)
        throw Error(QStringLiteral("Could not open the archive (error %1)").arg(hex(opened)));
    // Declared after archive, so Close runs before the last reference is released, on every exit
    // after a successful Open, including throws from readItems and finish.
    struct Closer
    {
        IInArchive *archive;
        ~Closer() { archive->Close(); }
    } closer{archive.get()};
    limitDecoderMemory(archive.get());

    const std::vector<Item> items = readItems(archive.get(), library, m_limits);
    Ref<ExtractCallback> callback(new ExtractCallback(items, output, password, failure, m_limits));
    // A null index list with 0xFFFFFFFF as the count asks for every item, and the third argument 0
    // means extract rather than test.
    const HResult extracted = archive->Extract(nullptr, 0xFFFFFFFF, 0, callback.get());
    // commit is reached only if finish returns normally after judging the result and the recorded
    // failures.
    callback->finish(extracted);
    output.commit();
}

// Shared by every platform: the destructor does not run when the constructor throws, so a failed open
// releases here what it had made.
Native::OutputFolder::OutputFolder(const QString &path) : m_path(path)
{
    try {
        open();
    } catch (...) {
        release();
        throw;
    }
}

} // namespace SevenZip
