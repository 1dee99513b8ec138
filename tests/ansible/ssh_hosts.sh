# Hosts for the fleet test, sourced as root: N Debian 12 hosts, each in a network
# namespace of its own on a bridge, with its own sshd and host key, its own
# copy-on-write root (an overlay over a cached debootstrap root: a package installed
# on one host is on no other, nor on this machine) and a user `ops` who logs in
# with a key made for the run and has password-less sudo. The control node is the
# namespace $RUN-net, which holds the bridge: the private /24 exists only inside the
# run's namespaces, and none of them has a route anywhere else.
#
# Set CACHE (kept between runs), WORK (this run's folder) and N; RUN names this
# run's namespaces. Needs debootstrap, iproute2, util-linux, openssh-client and
# ansible-core.
RUN=${RUN:-fleet$$} NET=${NET:-10.213.7}
BASE_PACKAGES=openssh-server,sudo,python3,python3-apt,libudev1

in_net() { ip netns exec "$RUN-net" "$@"; }
host_address() { echo "$NET.$((10 + $1))"; }

# base_build: the base root in $BASE, made once per recipe (the key covers the
# suite, the packages and this function's text) while a lock is held, so that
# runs side by side wait for the first one's.
base_build() {
    local key mirror root
    key=$(printf '%s\n' bookworm minbase "$BASE_PACKAGES" "$(declare -f base_build)" | sha256sum | cut -c1-16)
    BASE=$CACHE/base-$key
    mkdir -p "$CACHE/debs"
    exec {base_lock}>"$CACHE/lock"
    flock "$base_lock"
    if [ ! -d "$BASE" ]; then
        echo "Making the hosts' base root $BASE (once)"
        root=$BASE.tmp.$$
        rm -rf "$root"
        # The machine's own apt mirror.
        mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
        [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
        [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
        debootstrap --variant=minbase --cache-dir="$CACHE/debs" --include="$BASE_PACKAGES" bookworm "$root" "$mirror" \
            >"$CACHE/debootstrap.log" 2>&1 || { tail -20 "$CACHE/debootstrap.log"; rm -rf "$root"; return 1; }
        chroot "$root" useradd -m -s /bin/bash ops
        # Not "!" (locked), which sshd refuses without PAM.
        chroot "$root" usermod -p '*' ops
        echo 'ops ALL=(ALL) NOPASSWD:ALL' >"$root/etc/sudoers.d/ops"
        chmod 0440 "$root/etc/sudoers.d/ops"
        # No service starts in a host: maintainer scripts are told so.
        printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
        chmod 0755 "$root/usr/sbin/policy-rc.d"
        # Each host gets a key of its own.
        rm -f "$root"/etc/ssh/ssh_host_*
        chroot "$root" apt-get clean
        rm -rf "$root"/var/lib/apt/lists/* "$root"/usr/share/doc/* "$root"/usr/share/man/* "$root"/usr/share/locale/*
        mv -T "$root" "$BASE"
    fi
    exec {base_lock}>&-
}

# hosts_down: ends every process of the run's namespaces (the sshd listeners and
# their sessions, the ssh masters of the control node), removes the namespaces and
# the work folder. The mounts were made in each host's own mount namespace and go
# with its last process. Safe to run again, and clears a killed run of the same RUN.
hosts_down() {
    local ns pid sig
    for sig in TERM KILL; do
        for ns in $(ip netns list | awk -v r="$RUN" '$1 ~ "^"r"-(net|h[0-9]+)$" {print $1}'); do
            for pid in $(ip netns pids "$ns"); do kill -"$sig" "$pid" 2>/dev/null || true; done
            [ "$sig" = TERM ] || ip netns del "$ns"
        done
        [ "$sig" = KILL ] || sleep 0.2
    done
    rm -rf "$WORK"
}

# hosts_up: the bridge, the hosts and their sshd; returns once each one takes a
# login with the run's key (5 s at most each).
hosts_up() {
    local i h a t
    mkdir -p "$WORK"
    : >"$WORK/known_hosts"
    ssh-keygen -q -t ed25519 -N '' -C fleet-test -f "$WORK/id_ed25519"
    ip netns add "$RUN-net"
    ip -n "$RUN-net" link set lo up
    ip -n "$RUN-net" link add br0 type bridge
    ip -n "$RUN-net" addr add "$NET.1/24" dev br0
    ip -n "$RUN-net" link set br0 up
    for i in $(seq 1 "$N"); do
        h=$WORK/h$i a=$(host_address "$i")
        mkdir -p "$h/upper" "$h/work" "$h/merged"
        ip netns add "$RUN-h$i"
        # Both ends made inside the run's namespaces: no link in the machine's.
        ip -n "$RUN-net" link add "v$i" type veth peer name eth0 netns "$RUN-h$i"
        ip -n "$RUN-net" link set "v$i" master br0 up
        ip -n "$RUN-h$i" link set lo up
        ip -n "$RUN-h$i" addr add "$a/24" dev eth0
        ip -n "$RUN-h$i" link set eth0 up
        ssh-keygen -q -t ed25519 -N '' -C "h$i" -f "$h/ssh_host_ed25519_key"
        echo "$a $(cut -d' ' -f1,2 "$h/ssh_host_ed25519_key.pub")" >>"$WORK/known_hosts"
        printf '%s\n' "ListenAddress $a:22" "HostKey /etc/ssh/ssh_host_ed25519_key" "PidFile none" "UsePAM no" \
            "PasswordAuthentication no" "KbdInteractiveAuthentication no" "AllowUsers ops" \
            "Subsystem sftp /usr/lib/openssh/sftp-server" >"$h/sshd_config"
        # ip netns exec, unshare, sh and chroot each exec: $! is sshd's own id.
        ip netns exec "$RUN-h$i" unshare --mount --uts --propagation private sh -euc '
            m=$2/merged
            mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$m"
            mount -t proc proc "$m/proc"
            mount -t sysfs -o ro sysfs "$m/sys"
            mount -t tmpfs -o mode=0755,size=16m tmpfs "$m/dev"
            for d in null:3 zero:5 full:7 random:8 urandom:9; do mknod -m 0666 "$m/dev/${d%:*}" c 1 "${d#*:}"; done
            mknod -m 0666 "$m/dev/tty" c 5 0
            mkdir "$m/dev/pts" "$m/dev/shm"
            ln -s pts/ptmx "$m/dev/ptmx"
            ln -s /proc/self/fd "$m/dev/fd"
            for f in 0:stdin 1:stdout 2:stderr; do ln -s "/proc/self/fd/${f%:*}" "$m/dev/${f#*:}"; done
            mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$m/dev/pts"
            mount -t tmpfs -o mode=1777 tmpfs "$m/tmp"
            mount -t tmpfs -o mode=0755 tmpfs "$m/run"
            mkdir "$m/run/sshd"
            hostname "$3"
            echo "$3" >"$m/etc/hostname"
            printf "127.0.0.1 localhost\n127.0.1.1 %s\n" "$3" >"$m/etc/hosts"
            install -m 0600 "$2/ssh_host_ed25519_key" "$m/etc/ssh/"
            install -m 0644 "$2/sshd_config" "$m/etc/ssh/sshd_config.test"
            chroot "$m" install -d -o ops -g ops -m 0700 /home/ops/.ssh
            install -m 0600 "$4" "$m/home/ops/.ssh/authorized_keys"
            chroot "$m" chown ops:ops /home/ops/.ssh/authorized_keys
            exec chroot "$m" /usr/sbin/sshd -D -e -f /etc/ssh/sshd_config.test
        ' sh "$BASE" "$h" "h$i" "$WORK/id_ed25519.pub" >"$h/sshd.log" 2>&1 </dev/null &
        echo $! >"$h/sshd.pid"
    done
    for i in $(seq 1 "$N"); do
        t=0
        until in_net ssh -F /dev/null -o BatchMode=yes -o ConnectTimeout=1 -o UserKnownHostsFile="$WORK/known_hosts" \
              -o StrictHostKeyChecking=yes -i "$WORK/id_ed25519" "ops@$(host_address "$i")" true 2>/dev/null; do
            t=$((t + 1))
            [ $t -lt 50 ] || { echo "h$i does not take a login:"; cat "$WORK/h$i/sshd.log"; return 1; }
            sleep 0.1
        done
    done
}

# in_host I COMMAND...: runs a command inside host I's root, from the machine.
in_host() {
    local i=$1
    shift
    nsenter -t "$(cat "$WORK/h$i/sshd.pid")" -m -u -n -- chroot "$WORK/h$i/merged" "$@"
}

# ansible_setup: Ansible's configuration, all in $WORK: nothing of the machine's ssh or Ansible configuration is read, and
# nothing is written to its home.
ansible_setup() {
    mkdir -p "$WORK/ansible" "$WORK/tmp" "$WORK/cp"
    # remote_tmp: a play on the control node itself writes nothing in the machine's
    # home either (on a host the folder is in that host's /tmp).
    printf '%s\n' '[defaults]' "home = $WORK/ansible" "local_tmp = $WORK/tmp" "remote_tmp = $WORK/tmp/remote" 'forks = 10' \
        'retry_files_enabled = false' '[ssh_connection]' 'pipelining = true' "control_path_dir = $WORK/cp" \
        >"$WORK/ansible.cfg"
    export ANSIBLE_CONFIG=$WORK/ansible.cfg ANSIBLE_NOCOLOR=1
}

# inventory_hosts GROUP: the inventory lines of the hosts, under GROUP, with their
# connection settings; a host's own variables follow from HOST_VARS_I.
inventory_hosts() {
    local i v
    echo "[$1]"
    for i in $(seq 1 "$N"); do
        v=HOST_VARS_$i
        echo "h$i ansible_host=$(host_address "$i") ${!v:-}"
    done
    printf '%s\n' "[$1:vars]" ansible_user=ops ansible_become=true ansible_python_interpreter=/usr/bin/python3 \
        "ansible_ssh_private_key_file=$WORK/id_ed25519" \
        "ansible_ssh_common_args=-F /dev/null -o UserKnownHostsFile=$WORK/known_hosts -o StrictHostKeyChecking=yes"
}
