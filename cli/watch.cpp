#include "watch.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>

#include "os.h"
#include "output.h"
#include "readings.h"
#include "service.h"

namespace cli {

namespace {

std::vector<Row> read_all(Service &service, const std::vector<int> &chassis) {
    std::vector<Row> rows;
    for (int c : chassis) {
        ChassisView v;
        v.chassis = service.chassis()[static_cast<size_t>(c)].name;
        v.hasFanMode = v.hasFanRpm = v.hasStatus = true;
        v.status = service.status(c);
        v.fanMode = v.status.fanMode;
        v.fanRpm = v.status.userRpm;
        std::vector<Row> more = rows_of(v);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

}  // namespace

int watch_command(const WatchOptions &o) {
    os::StopRequests stops;
    Service service(o.chassis);
    std::vector<int> chassis;
    if (!o.chassis.empty()) {
        chassis.push_back(service.choose(o.chassis));
    } else {
        if (service.chassis().empty()) throw ToolError{ExitNoChassis, "no PXI chassis in the system"};
        for (size_t i = 0; i < service.chassis().size(); ++i) chassis.push_back(static_cast<int>(i));
    }
    // A terminal gets the table redrawn in place; a pipe or a file gets rows
    // to keep, the header once.
    bool live = o.format == "table" && os::output_is_terminal();
    if (o.format == "csv") write_csv_header(std::cout, true);
    if (o.format == "table" && !live) write_tab_separated_header(std::cout);

    int result = ExitOk;
    auto interval =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(o.interval));
    auto next = std::chrono::steady_clock::now();
    for (long made = 0; o.count == 0 || made < o.count; ++made) {
        if (made > 0 && !stops.wait_until(next)) break;
        next += interval;
        std::string time = iso8601_now();
        std::vector<Row> rows;
        try {
            rows = read_all(service, chassis);
        } catch (const ToolError &error) {
            std::cout.flush();
            std::cerr << "velsyscfg: " << time << ": " << printable(error.message) << '\n';
            result = error.exitStatus;
            continue;
        }
        std::ostringstream out;
        if (o.format == "csv")
            write_csv(out, rows, time);
        else if (o.format == "jsonl")
            write_jsonl(out, rows, time);
        else if (live) {
            out << "\x1b[H\x1b[2J"
                << "Every " << o.interval << " s; Ctrl-C stops.\n\n";
            write_table(out, rows, time);
        } else
            write_tab_separated(out, rows, time);
        std::cout << out.str() << std::flush;
        // A reader that went away (a closed pipe, a full disk) ends the
        // watch; main reports it.
        if (!std::cout) break;
        // A reading that took longer than the interval: the next one at
        // once, then the rhythm again from there.
        if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
    }
    return result;
}

}  // namespace cli
