// Stand-in for the front-end bundle until the real one is built into frontend/dist.
const root = document.getElementById("root");
const logo = document.createElement("img");
logo.src = "/logo.svg";
logo.width = 96;
logo.height = 96;
const title = document.createElement("h1");
title.textContent = "Wavelark";
const note = document.createElement("p");
note.textContent = "The front end has not been built yet (frontend/dist is missing).";
root.append(logo, title, note);
