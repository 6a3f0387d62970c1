/*
 * Supplies a headless application whose commands all fail and whose local members run over the
 * platform services. Three helpers build the refusal answers. Each UnavailableCommandTarget member
 * either returns one of those answers, returns empty or nothing, or does nothing.
 * LocalOnlyHostApplication builds its environment, locations and local members in declaration
 * order, because each later member reads the earlier ones.
 */
#include "bridge/stub_application.h"

#include "platform/locations.h"

namespace kelda {

namespace {

// A refusal carries an empty value together with kUnavailableText, so the caller sees an error
// rather than plain empty data. A transfer refusal also has status -1, which is never the 0 of
// success.
TextAnswer Refused() {
  return {"", UnavailableCommandTarget::kUnavailableText};
}
FlagAnswer RefusedFlag() {
  return {false, UnavailableCommandTarget::kUnavailableText};
}
TransferAnswer RefusedTransfer() {
  return {-1, "", UnavailableCommandTarget::kUnavailableText};
}

}  // namespace

TransferAnswer UnavailableCommandTarget::Posts(const std::string&, const std::string&) {
  return RefusedTransfer();
}
TransferAnswer UnavailableCommandTarget::Post(const std::string&, const std::string&) {
  return RefusedTransfer();
}
TransferAnswer UnavailableCommandTarget::Gets(const std::string&) {
  return RefusedTransfer();
}
TransferAnswer UnavailableCommandTarget::Get(const std::string&) {
  return RefusedTransfer();
}
TextAnswer UnavailableCommandTarget::Login(const std::string&, const std::string&, bool, bool) {
  return Refused();
}
// Unlike the refusals, this answer is plain empty text with no error text. The void members below
// do nothing at all.
std::string UnavailableCommandTarget::GetRealTimeDownCnt() {
  return {};
}
void UnavailableCommandTarget::ShowWindow(int32_t) {}
FlagAnswer UnavailableCommandTarget::NewDownTask(const std::string&) {
  return RefusedFlag();
}
FlagAnswer UnavailableCommandTarget::NewSubDownOnTaskNums(const std::string&) {
  return RefusedFlag();
}
TextAnswer UnavailableCommandTarget::BrowseTaskPatent(const std::string&) {
  return Refused();
}
void UnavailableCommandTarget::CtrlDownTask(const std::string&, int32_t, int32_t) {}
TextAnswer UnavailableCommandTarget::GetDownTask(const std::string&) {
  return Refused();
}
TextAnswer UnavailableCommandTarget::GetTaskDownloaded(const std::string&) {
  return Refused();
}
FlagAnswer UnavailableCommandTarget::ExportTaskData(const std::string&, const std::string&, int32_t, int32_t,
                                                    const std::string&) {
  return RefusedFlag();
}
FlagAnswer UnavailableCommandTarget::UploadFile(const std::string&, const std::string&) {
  return RefusedFlag();
}
void UnavailableCommandTarget::SaveLoginUserInfo(const LoginInfo&) {}
TextAnswer UnavailableCommandTarget::GetExAppSize(const std::string&) {
  return Refused();
}
TextAnswer UnavailableCommandTarget::GetExAppDownloaded(const std::string&) {
  return Refused();
}
// Resolving and downloading give nothing, so no download is ever started.
std::optional<ExAppDownload> UnavailableCommandTarget::ResolveExAppDownload(const std::string&) {
  return std::nullopt;
}
std::optional<TextAnswer> UnavailableCommandTarget::DownloadExApp(const ExAppDownload&) {
  return std::nullopt;
}
void UnavailableCommandTarget::UninstallExApp(int32_t) {}
void UnavailableCommandTarget::ResetUserCfg(const std::string&) {}
void UnavailableCommandTarget::Move() {}

// m_locations and m_local take m_env after it has been moved in, and m_exe is built before them.
// Members initialize in declaration order, so that order must stay. The download folder gets
// "/KeldaDownload/" appended; "/home/u/Downloads" becomes "/home/u/Downloads/KeldaDownload/". The
// script log folder and the history builder are left empty, so script lines are lost and
// GetHisLogin answers empty text.
LocalOnlyHostApplication::LocalOnlyHostApplication(const Settings& settings, Environment env)
    : m_env(std::move(env)),
      m_locations(DataRootFolder(settings, m_env), UserDownloadFolder(m_env) + "/KeldaDownload/",
                  m_env.home() + "/KeldaDownload/"),
      m_local(
          LocalMemberEdges{m_env, m_exe, m_locations, settings.openApiUrl, {}, {}, [](const std::string&) {
                             // Nobody sits at a headless host to pick a folder.
                             return std::optional<std::string>();
                           }}) {}

}  // namespace kelda
