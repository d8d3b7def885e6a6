#pragma once
// The order upload: one multipart/form-data POST with the boundary "AaB03x" and the fields
// username, password, preWorkOrderId, md5 and file, in this order. The service checks the
// account, that the work order is one its payment service approved, that the MD5 digest is that
// of the file and that the file is a cabinet; it then keeps the cabinet in its own data folder
// ("Orders/<job>/") and answers the order's job number as plain decimal text. A second upload
// for the same work order is that order sent again: it answers the same job and stores nothing.

#include "tools/demo-services/DemoCatalogue.h"
#include "tools/demo-services/ServiceHost.h"
#include "tools/demo-services/WorkOrderBook.h"

#include <filesystem>
#include <mutex>

namespace zenolo::services {

class OrderService
{
public:
    OrderService(const DemoCatalogue &catalogue, WorkOrderBook &book,
                 std::filesystem::path ordersFolder);

    ServiceReply Handle(const ServiceRequest &request);

    static constexpr char kBoundary[] = "AaB03x";
    // The first job number handed out.
    static constexpr long kFirstJob = 1001;

private:
    long NextJob();

    const DemoCatalogue &m_catalogue;
    WorkOrderBook &m_book;
    std::filesystem::path m_folder;
    std::mutex m_mutex;
};

} // namespace zenolo::services
