# The apply step on Windows. Installing an update is not part of this build.
Write-Error "Установка обновлений не входит в эту сборку"
exit 1
