#include "TestSupport.h"

#include <QFile>

namespace sondrel::test {

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString WriteFakeTool(const QString& folder, const QString& name) {
    const QString path = folder + u'/' + name;
    const QByteArray script = R"(#!/bin/sh
echo "fake tool $*"
printf 'progress 10%%\rprogress 100%%\n'
echo "warning: on standard error" >&2
if [ "$1" = sleep ]; then
  trap 'echo terminated; exit 143' TERM
  while :; do sleep 0.05; done
fi
if [ "$2" != "-" ]; then head -c "$3" /dev/zero > "$2"; fi
exit "$1"
)";
    if (!WriteFile(path, script)) return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace sondrel::test
