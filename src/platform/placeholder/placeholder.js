// Shown until the real page is built: proves the bridge is there.
const status = document.getElementById("status");
const ipc = window.__HALVEXA_IPC__;
if (!ipc) {
  status.textContent = "The command bridge is missing.";
} else {
  ipc.invoke("get_settings", {}).then(
    () => (status.textContent = "Ready."),
    (error) => (status.textContent = String(error)),
  );
}
