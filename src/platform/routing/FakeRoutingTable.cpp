/*
 * An in-memory RoutingTable whose reads and changes work on vectors held in the object. Each call
 * first asks error() for a code: a table that is not open fails with kNotOpen, and any call can be
 * set to fail with a code given to setError(). Route changes also refuse zero-destination rows and
 * duplicates, and they record successful and refused rows so that tests can check what was
 * attempted. The forwarding rows are kept sorted by sortForwardRows after each insertion.
 */
#include "platform/routing/FakeRoutingTable.h"

#include "platform/routing/Ipv4Conversions.h"

#include <algorithm>

namespace platform {

void FakeRoutingTable::setForwardRows(std::vector<ForwardRow> rows)
{
    m_forwardRows = std::move(rows);
    sortForwardRows(m_forwardRows);
}

void FakeRoutingTable::copyTables(RoutingTable &source)
{
    // If the source cannot be opened, every table here stays as it was.
    if (!source.open())
        return;
    std::vector<ForwardRow> forward;
    // A failed forward read keeps the old rows. The neighbour and address vectors are written by
    // the source itself, so after a failure they hold whatever it left in them; both
    // implementations shown clear them first.
    if (source.forwardTable(forward) == 0)
        setForwardRows(std::move(forward));
    source.neighbourTable(m_neighbourRows);
    source.localAddresses(m_localAddresses);
}

bool FakeRoutingTable::open()
{
    // Each open() reads m_openable again, so calling setOpenable(false) and then open() closes the
    // table.
    m_open = m_openable;
    return m_open;
}

std::uint32_t FakeRoutingTable::forwardTable(std::vector<ForwardRow> &rows)
{
    // The output is cleared first, so a failed call always leaves it empty.
    rows.clear();
    if (const std::uint32_t code = error(Call::ForwardTable))
        return code;
    rows = m_forwardRows;
    return 0;
}

std::uint32_t FakeRoutingTable::neighbourTable(std::vector<NeighbourRow> &rows)
{
    rows.clear();
    if (const std::uint32_t code = error(Call::NeighbourTable))
        return code;
    rows = m_neighbourRows;
    return 0;
}

std::uint32_t FakeRoutingTable::localAddresses(std::vector<std::uint32_t> &addresses)
{
    addresses.clear();
    if (const std::uint32_t code = error(Call::LocalAddresses))
        return code;
    addresses = m_localAddresses;
    return 0;
}

std::uint32_t FakeRoutingTable::createRoute(const ForwardRow &row)
{
    // The order of checks is fixed: not open or a set code comes first, then a zero destination,
    // then a duplicate. A zero-destination row is therefore recorded as refused only when the call
    // itself is not set to fail.
    if (const std::uint32_t code = changeError(Call::CreateRoute, row))
        return code;
    if (findRoute(row) != m_forwardRows.end())
        return kRouteExists;
    m_forwardRows.push_back(row);
    // Sorting again keeps forwardTable() listing rows in the same order as the kernel-backed
    // table.
    sortForwardRows(m_forwardRows);
    m_createdRows.push_back(row);
    return 0;
}

std::uint32_t FakeRoutingTable::deleteRoute(const ForwardRow &row)
{
    if (const std::uint32_t code = changeError(Call::DeleteRoute, row))
        return code;
    const auto found = findRoute(row);
    if (found == m_forwardRows.end())
        return kNoSuchRoute;
    // Erasing one element keeps the rest of the vector sorted, so no new sort is needed.
    m_forwardRows.erase(found);
    m_deletedRows.push_back(row);
    return 0;
}

std::string FakeRoutingTable::errorText(std::uint32_t code) const
{
    switch (code) {
    case 0:
        return {};
    case kNotOpen:
        return "The routing table is not open.";
    case kRouteExists:
        return "The route exists already.";
    case kNoSuchRoute:
        return "There is no such route.";
    case ZeroDestination:
        return "No route to 0.0.0.0 is changed.";
    default:
        return "Error " + std::to_string(code) + ".";
    }
}

std::uint32_t FakeRoutingTable::error(Call call) const
{
    // A closed table wins over any set code.
    if (!m_open)
        return kNotOpen;
    const auto found = m_errors.find(call);
    // setError(call, 0) stores a 0, which reads as success, so it works the same as having no
    // entry at all.
    return found == m_errors.end() ? 0 : found->second;
}

std::uint32_t FakeRoutingTable::changeError(Call call, const ForwardRow &row)
{
    if (const std::uint32_t code = error(call))
        return code;
    if (hasZeroDestination(row)) {
        m_refusedRows.push_back(row);
        return ZeroDestination;
    }
    return 0;
}

std::vector<ForwardRow>::iterator FakeRoutingTable::findRoute(const ForwardRow &row)
{
    return std::find_if(m_forwardRows.begin(), m_forwardRows.end(), [&row](const ForwardRow &held) {
        // Metric, protocol and type play no part in the match, so two rows that differ only in
        // metric count as the same route.
        return held.destination == row.destination && held.mask == row.mask &&
               held.nextHop == row.nextHop && held.interfaceIndex == row.interfaceIndex;
    });
}

} // namespace platform
