/*
 * Chooses the converter's tool folder by looking on disk for "convert/" at each call.
 */
#include "ToolFolder.h"

#include "Funktionen.h"

namespace sondrel {

QString ToolFolderFor(const QString& programFolder) {
    const QString base = WithTrailingBackslash(programFolder);
    const QString convert = base + QStringLiteral("convert/");
    return DirectoryExists(convert) ? convert : base;
}

} // namespace sondrel
