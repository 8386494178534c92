document.getElementById("root").textContent = "桌面文件夹";
