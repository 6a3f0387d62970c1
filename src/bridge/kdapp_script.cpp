/*
 * Holds the kdApp object that the page sees. A table lists the 43 members with their parameter
 * lists, and one script literal defines each member as a wrapper that declares a native function
 * of the same name and calls it with the same arguments. The table and the script list the same
 * members, with the same parameters, in the same order, so a member added to one must be added to
 * the other. KdAppExtensionScript gives the script as it stands. KdAppScriptWithNativesFrom gives
 * a copy in which every native declaration is replaced by a variable read from a holder object
 * named by the caller. That copy serves where the native-function form is not available.
 */
#include "bridge/kdapp_script.h"

namespace kelda {

// The size in the type must match the entries. One entry too many fails to compile, and one too
// few leaves a value-initialized entry at the end.
const std::array<KdAppMember, 43> kKdAppMembers = {{
    {"sendMessage", "name, arguments"},
    {"GetId", ""},
    {"post", "url, data, callback"},
    {"get", "url, callback"},
    {"gets", "url, callback"},
    {"posts", "url, data, callback"},
    {"login", "username, password, autologin, rempwd, cbFunc"},
    {"showWindow", "nCmdShow"},
    {"getAdapterInfo", ""},
    {"getIniInfo", ""},
    {"getHisLogin", ""},
    {"saveLoginUserInfo", "strInfo"},
    {"openFile", "strPath, strParam"},
    {"deleteFile", "strPath"},
    {"uploadFile", "strUrl, strPath, cbFunc"},
    {"downloadFile", "strUrl, strPath, cbFunc"},
    {"log", "strLog"},
    {"move", ""},
    {"openUrl", "strPath"},
    {"openFolder", "strPath"},
    {"setAutoRun", "bAutoRun"},
    {"getAutoRun", ""},
    {"getDownTaskFilePath", "strUser"},
    {"getCurExeParDir", ""},
    {"selectFolder", "strTitle, cbFunc"},
    {"newGUID", ""},
    {"getRealTimeDownCnt", "cbFunc"},
    {"newDownTask", "strParam, cbFunc"},
    {"newSubDownOnTaskNums", "strParam, cbFunc"},
    {"ctrlDownTask", "strParam, nControlCmd, delData"},
    {"getDownTask", "strParam, cbFunc"},
    {"getTaskDownloaded", "strParam, cbFunc"},
    {"getTaskMissing", "strParam, cbFunc"},
    {"getDeletePlan", "strParam, cbFunc"},
    {"renewToken", "strToken, cbFunc"},
    {"getTaskOverview", "strParam, cbFunc"},
    {"exportTaskData", "id, downid, cntType, expCol, desPath, cbFunc"},
    {"browseTaskPatent", "strParam, cbFunc"},
    {"getExAppDownloaded", "strParam, cbFunc"},
    {"downloadExApp", "strParam, cbFunc"},
    {"uninstallExApp", "strParam"},
    {"getExAppSize", "strParam, cbFunc"},
    {"resetUserCfg", "strParam"},
}};

namespace {

// Kept as one literal so that the page's contract reads as the page will see it.
constexpr std::string_view kScript = R"KDAPP(
var kdApp;
if (!kdApp)
  kdApp = {};
(function() {
  kdApp.sendMessage = function(name, arguments) {
    native function sendMessage();
    return sendMessage(name, arguments);
  };
  kdApp.GetId = function() {
    native function GetId();
    return GetId();
  };
  kdApp.post = function(url, data, callback) {
    native function post();
    return post(url, data, callback);
  };
  kdApp.get = function(url, callback) {
    native function get();
    return get(url, callback);
  };
  kdApp.gets = function(url, callback) {
    native function gets();
    return gets(url, callback);
  };
  kdApp.posts = function(url, data, callback) {
    native function posts();
    return posts(url, data, callback);
  };
  kdApp.login = function(username, password, autologin, rempwd, cbFunc) {
    native function login();
    return login(username, password, autologin, rempwd, cbFunc);
  };
  kdApp.showWindow = function(nCmdShow) {
    native function showWindow();
    return showWindow(nCmdShow);
  };
  kdApp.getAdapterInfo = function() {
    native function getAdapterInfo();
    return getAdapterInfo();
  };
  kdApp.getIniInfo = function() {
    native function getIniInfo();
    return getIniInfo();
  };
  kdApp.getHisLogin = function() {
    native function getHisLogin();
    return getHisLogin();
  };
  kdApp.saveLoginUserInfo = function(strInfo) {
    native function saveLoginUserInfo();
    return saveLoginUserInfo(strInfo);
  };
  kdApp.openFile = function(strPath, strParam) {
    native function openFile();
    return openFile(strPath, strParam);
  };
  kdApp.deleteFile = function(strPath) {
    native function deleteFile();
    return deleteFile(strPath);
  };
  kdApp.uploadFile = function(strUrl, strPath, cbFunc) {
    native function uploadFile();
    return uploadFile(strUrl, strPath, cbFunc);
  };
  kdApp.downloadFile = function(strUrl, strPath, cbFunc) {
    native function downloadFile();
    return downloadFile(strUrl, strPath, cbFunc);
  };
  kdApp.log = function(strLog) {
    native function log();
    return log(strLog);
  };
  kdApp.move = function() {
    native function move();
    return move();
  };
  kdApp.openUrl = function(strPath) {
    native function openUrl();
    return openUrl(strPath);
  };
  kdApp.openFolder = function(strPath) {
    native function openFolder();
    return openFolder(strPath);
  };
  kdApp.setAutoRun = function(bAutoRun) {
    native function setAutoRun();
    return setAutoRun(bAutoRun);
  };
  kdApp.getAutoRun = function() {
    native function getAutoRun();
    return getAutoRun();
  };
  kdApp.getDownTaskFilePath = function(strUser) {
    native function getDownTaskFilePath();
    return getDownTaskFilePath(strUser);
  };
  kdApp.getCurExeParDir = function() {
    native function getCurExeParDir();
    return getCurExeParDir();
  };
  kdApp.selectFolder = function(strTitle, cbFunc) {
    native function selectFolder();
    return selectFolder(strTitle, cbFunc);
  };
  kdApp.newGUID = function() {
    native function newGUID();
    return newGUID();
  };
  kdApp.getRealTimeDownCnt = function(cbFunc) {
    native function getRealTimeDownCnt();
    return getRealTimeDownCnt(cbFunc);
  };
  kdApp.newDownTask = function(strParam, cbFunc) {
    native function newDownTask();
    return newDownTask(strParam, cbFunc);
  };
  kdApp.newSubDownOnTaskNums = function(strParam, cbFunc) {
    native function newSubDownOnTaskNums();
    return newSubDownOnTaskNums(strParam, cbFunc);
  };
  kdApp.ctrlDownTask = function(strParam, nControlCmd, delData) {
    native function ctrlDownTask();
    return ctrlDownTask(strParam, nControlCmd, delData);
  };
  kdApp.getDownTask = function(strParam, cbFunc) {
    native function getDownTask();
    return getDownTask(strParam, cbFunc);
  };
  kdApp.getTaskDownloaded = function(strParam, cbFunc) {
    native function getTaskDownloaded();
    return getTaskDownloaded(strParam, cbFunc);
  };
  kdApp.getTaskMissing = function(strParam, cbFunc) {
    native function getTaskMissing();
    return getTaskMissing(strParam, cbFunc);
  };
  kdApp.getDeletePlan = function(strParam, cbFunc) {
    native function getDeletePlan();
    return getDeletePlan(strParam, cbFunc);
  };
  kdApp.renewToken = function(strToken, cbFunc) {
    native function renewToken();
    return renewToken(strToken, cbFunc);
  };
  kdApp.getTaskOverview = function(strParam, cbFunc) {
    native function getTaskOverview();
    return getTaskOverview(strParam, cbFunc);
  };
  kdApp.exportTaskData = function(id, downid, cntType, expCol, desPath, cbFunc) {
    native function exportTaskData();
    return exportTaskData(id, downid, cntType, expCol, desPath, cbFunc);
  };
  kdApp.browseTaskPatent = function(strParam, cbFunc) {
    native function browseTaskPatent();
    return browseTaskPatent(strParam, cbFunc);
  };
  kdApp.getExAppDownloaded = function(strParam, cbFunc) {
    native function getExAppDownloaded();
    return getExAppDownloaded(strParam, cbFunc);
  };
  kdApp.downloadExApp = function(strParam, cbFunc) {
    native function downloadExApp();
    return downloadExApp(strParam, cbFunc);
  };
  kdApp.uninstallExApp = function(strParam) {
    native function uninstallExApp();
    return uninstallExApp(strParam);
  };
  kdApp.getExAppSize = function(strParam, cbFunc) {
    native function getExAppSize();
    return getExAppSize(strParam, cbFunc);
  };
  kdApp.resetUserCfg = function(strParam) {
    native function resetUserCfg();
    return resetUserCfg(strParam);
  };
})();
)KDAPP";

}  // namespace

// The raw literal starts with the newline after its opening delimiter, and dropping that one
// character makes the script begin at "var kdApp;".
std::string_view KdAppExtensionScript() {
  return kScript.substr(1);
}

// The holder is inserted as plain text. For holder "natives", the line "native function GetId();"
// becomes "var GetId = natives.GetId;", while "return GetId();" is left unchanged. Because the var
// sits inside each wrapper, the holder is looked up each time a member is called, not when the
// script loads.
std::string KdAppScriptWithNativesFrom(std::string_view holder) {
  constexpr std::string_view kDeclaration = "native function ";
  const std::string_view script = KdAppExtensionScript();
  std::string result;
  // The reserve is only a capacity hint, since each rewrite changes the length by the name's
  // length plus the holder's, minus 10. The string still grows past it when needed.
  result.reserve(script.size() + 1024);
  std::size_t at = 0;
  while (true) {
    const std::size_t found = script.find(kDeclaration, at);
    // A declaration that is found but has no "();" after it is treated like no declaration: the
    // loop ends and that text is copied unchanged.
    const std::size_t nameEnd = found == std::string_view::npos ? found : script.find("();", found);
    if (nameEnd == std::string_view::npos) break;
    // The name lies between the declaration prefix and "();". For "native function post();", that
    // is the four characters "post".
    const std::string_view name =
        script.substr(found + kDeclaration.size(), nameEnd - found - kDeclaration.size());
    // This copies the text between the previous rewrite and this declaration, which holds the
    // wrapper's opening and indentation.
    result.append(script.substr(at, found - at));
    result.append("var ").append(name).append(" = ").append(holder).append(".").append(name).append(";");
    // This skips the three characters of "();" so the next search and copy start just after the
    // rewritten declaration.
    at = nameEnd + 3;
  }
  // This copies the tail after the last declaration, which includes the last wrapper's return and
  // the closing of the outer function.
  result.append(script.substr(at));
  return result;
}

}  // namespace kelda
