#include "catalogue/LineRecord.h"

#include "util/IStrings.h"
#include "util/TextRoutines.h"

namespace catalogue {

std::optional<ps> makeLineRecord(const ServerListDocument &document, const QString &area,
                                 const QString &key)
{
    const QString value = document.value(area, key);
    if (value.isEmpty())
        return std::nullopt;

    const std::shared_ptr<util::IStrings> splitter = util::IStrings::create();
    splitter->SetText(value);
    std::array<QString, 5> fields;
    splitter->Split5(fields, QStringLiteral(","));

    ps record;
    record.name = key;
    record.ip = fields[0];
    record.delay = QStringLiteral("NA");
    record.onlinerate = fields[1];
    record.l2tpstatus =
        util::parseDecimal32(util::trimBlanks(fields[2])) == 1 ? L2tpSupported : L2tpUnsupported;
    return record;
}

} // namespace catalogue
