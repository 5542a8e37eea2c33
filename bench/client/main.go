// quern-bench drives a provider plugin the way Terraform does: it makes a
// client certificate, starts the binary with PLUGIN_CLIENT_CERT, reads the
// handshake line and dials the announced socket over mutual TLS with
// grpc-go. Messages are written and read with protowire, so that one client
// speaks both protocol 5 and protocol 6 without generated code.
//
//	quern-bench startup -binary B [-tls terraform|leaf|none] [-n N]
//	quern-bench calls -binary B [-tls terraform|leaf] [-calls 20000] [-concurrency 10]
//	quern-bench shutdown -binary B [-in-flight 8] [-options 200000] [-delay 200ms]
//
// Each prints one JSON object of samples on standard output.
package main

import (
	"bufio"
	"context"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/base64"
	"encoding/json"
	"encoding/pem"
	"flag"
	"fmt"
	"io"
	"math/big"
	"net"
	"os"
	"os/exec"
	"sort"
	"strconv"
	"strings"
	"sync"
	"sync/atomic"
	"time"

	"google.golang.org/grpc"
	"google.golang.org/grpc/credentials"
	"google.golang.org/grpc/credentials/insecure"
	"google.golang.org/protobuf/encoding/protowire"
)

const magicCookie = "TF_PLUGIN_MAGIC_COOKIE=d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2"

// rawCodec passes message bytes through untouched.
type rawCodec struct{}

func (rawCodec) Marshal(v any) ([]byte, error) { return *(v.(*[]byte)), nil }
func (rawCodec) Unmarshal(data []byte, v any) error {
	*(v.(*[]byte)) = append([]byte(nil), data...)
	return nil
}
func (rawCodec) Name() string { return "proto" }

// clientCert makes a certificate the way go-plugin does for Terraform
// (P-521, marked as a CA, allowed to sign certificates) or, with leaf, one
// that is not a CA, which rustls-based servers insist on; rustls verifies no
// P-521 signature, so the leaf is P-256.
func clientCert(leaf bool) (tls.Certificate, string, error) {
	curve := elliptic.P521()
	if leaf {
		curve = elliptic.P256()
	}
	key, err := ecdsa.GenerateKey(curve, rand.Reader)
	if err != nil {
		return tls.Certificate{}, "", err
	}
	serial, _ := rand.Int(rand.Reader, new(big.Int).Lsh(big.NewInt(1), 128))
	template := &x509.Certificate{
		Subject:      pkix.Name{CommonName: "localhost", Organization: []string{"HashiCorp"}},
		DNSNames:     []string{"localhost"},
		ExtKeyUsage:  []x509.ExtKeyUsage{x509.ExtKeyUsageClientAuth, x509.ExtKeyUsageServerAuth},
		KeyUsage:     x509.KeyUsageDigitalSignature | x509.KeyUsageKeyEncipherment | x509.KeyUsageKeyAgreement,
		SerialNumber: serial,
		NotBefore:    time.Now().Add(-30 * time.Second),
		NotAfter:     time.Now().Add(262980 * time.Hour),
	}
	if !leaf {
		template.BasicConstraintsValid = true
		template.IsCA = true
		template.KeyUsage |= x509.KeyUsageCertSign
	}
	der, err := x509.CreateCertificate(rand.Reader, template, template, key.Public(), key)
	if err != nil {
		return tls.Certificate{}, "", err
	}
	keyDER, err := x509.MarshalECPrivateKey(key)
	if err != nil {
		return tls.Certificate{}, "", err
	}
	certPEM := pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: der})
	keyPEM := pem.EncodeToMemory(&pem.Block{Type: "EC PRIVATE KEY", Bytes: keyDER})
	pair, err := tls.X509KeyPair(certPEM, keyPEM)
	return pair, string(certPEM), err
}

type plugin struct {
	cmd        *exec.Cmd
	network    string
	address    string
	protocol   int
	serverCert []byte
	conn       *grpc.ClientConn
	service    string
	// When the first connection was made and when the client had checked
	// the server's certificate: they split the wait for the first answer.
	// Set on grpc-go's goroutines, read after the call: Unix nanoseconds.
	connected atomic.Int64
	verified  atomic.Int64
}

// start runs the binary, with env added to the environment, and reads its
// handshake line; it returns the time from exec to the line.
func start(binary, certPEM string, env ...string) (*plugin, time.Duration, error) {
	cmd := exec.Command(binary)
	cmd.Env = append(os.Environ(), magicCookie, "PLUGIN_PROTOCOL_VERSIONS=5,6",
		"PLUGIN_MIN_PORT=10000", "PLUGIN_MAX_PORT=25000")
	cmd.Env = append(cmd.Env, env...)
	if certPEM != "" {
		cmd.Env = append(cmd.Env, "PLUGIN_CLIENT_CERT="+certPEM)
	}
	cmd.Stderr = io.Discard
	stdout, err := cmd.StdoutPipe()
	if err != nil {
		return nil, 0, err
	}
	began := time.Now()
	if err := cmd.Start(); err != nil {
		return nil, 0, err
	}
	line, err := bufio.NewReader(stdout).ReadString('\n')
	took := time.Since(began)
	p := &plugin{cmd: cmd}
	if err != nil {
		p.stop()
		return nil, 0, fmt.Errorf("no handshake line: %v", err)
	}
	go func() { _, _ = io.Copy(io.Discard, stdout) }()
	parts := strings.Split(strings.TrimSpace(line), "|")
	if len(parts) < 5 || parts[0] != "1" {
		p.stop()
		return nil, 0, fmt.Errorf("bad handshake line %q", line)
	}
	p.protocol, _ = strconv.Atoi(parts[1])
	p.network, p.address = parts[2], parts[3]
	if len(parts) > 5 && parts[5] != "" {
		if p.serverCert, err = base64.RawStdEncoding.DecodeString(parts[5]); err != nil {
			p.stop()
			return nil, 0, err
		}
	}
	p.service = fmt.Sprintf("/tfplugin%d.Provider/", p.protocol)
	return p, took, nil
}

func (p *plugin) dial(cert *tls.Certificate) error {
	creds := insecure.NewCredentials()
	if p.serverCert != nil {
		server, err := x509.ParseCertificate(p.serverCert)
		if err != nil {
			return err
		}
		pool := x509.NewCertPool()
		pool.AddCert(server)
		creds = credentials.NewTLS(&tls.Config{
			Certificates: []tls.Certificate{*cert}, RootCAs: pool, ServerName: "localhost", MinVersion: tls.VersionTLS12,
			VerifyConnection: func(tls.ConnectionState) error {
				p.verified.CompareAndSwap(0, time.Now().UnixNano())
				return nil
			},
		})
	}
	network, address := p.network, p.address
	conn, err := grpc.NewClient("passthrough:///plugin",
		grpc.WithTransportCredentials(creds),
		grpc.WithContextDialer(func(ctx context.Context, _ string) (net.Conn, error) {
			conn, err := (&net.Dialer{}).DialContext(ctx, network, address)
			if err == nil {
				p.connected.CompareAndSwap(0, time.Now().UnixNano())
			}
			return conn, err
		}),
		grpc.WithDefaultCallOptions(grpc.ForceCodec(rawCodec{}), grpc.MaxCallRecvMsgSize(1<<30),
			grpc.MaxCallSendMsgSize(1<<30)))
	p.conn = conn
	return err
}

func (p *plugin) call(method string, request []byte) ([]byte, error) {
	ctx, cancel := context.WithTimeout(context.Background(), 30*time.Second)
	defer cancel()
	var response []byte
	err := p.conn.Invoke(ctx, p.service+method, &request, &response)
	return response, err
}

// The names of the calls that differ between the two protocols.
func (p *plugin) schemaMethod() string {
	if p.protocol == 5 {
		return "GetSchema"
	}
	return "GetProviderSchema"
}

func (p *plugin) configureMethod() string {
	if p.protocol == 5 {
		return "Configure"
	}
	return "ConfigureProvider"
}

func (p *plugin) stop() {
	if p.conn != nil {
		_ = p.conn.Close()
	}
	_ = p.cmd.Process.Kill()
	_ = p.cmd.Wait()
}

func procStatus(pid int) (rssKB, threads int) {
	data, _ := os.ReadFile(fmt.Sprintf("/proc/%d/status", pid))
	for _, line := range strings.Split(string(data), "\n") {
		fields := strings.Fields(line)
		if len(fields) < 2 {
			continue
		}
		switch fields[0] {
		case "VmRSS:":
			rssKB, _ = strconv.Atoi(fields[1])
		case "Threads:":
			threads, _ = strconv.Atoi(fields[1])
		}
	}
	return
}

// procState is the one-letter state of a process's main thread, "" once it is reaped.
func procState(pid int) string {
	data, _ := os.ReadFile(fmt.Sprintf("/proc/%d/stat", pid))
	s := string(data)
	if i := strings.LastIndexByte(s, ')'); i >= 0 && i+3 < len(s) {
		return s[i+2 : i+3]
	}
	return ""
}

// cpuTicks is the process's user plus system time, in clock ticks (1/100 s).
func cpuTicks(pid int) int64 {
	data, _ := os.ReadFile(fmt.Sprintf("/proc/%d/stat", pid))
	s := string(data)
	fields := strings.Fields(s[strings.LastIndexByte(s, ')')+1:])
	utime, _ := strconv.ParseInt(fields[11], 10, 64)
	stime, _ := strconv.ParseInt(fields[12], 10, 64)
	return utime + stime
}

// Protobuf helpers: just the fields the bench reads and writes.

func fields(b []byte, visit func(num protowire.Number, typ protowire.Type, value []byte, varint uint64)) error {
	for len(b) > 0 {
		num, typ, n := protowire.ConsumeTag(b)
		if n < 0 {
			return protowire.ParseError(n)
		}
		b = b[n:]
		switch typ {
		case protowire.BytesType:
			v, m := protowire.ConsumeBytes(b)
			if m < 0 {
				return protowire.ParseError(m)
			}
			visit(num, typ, v, 0)
			b = b[m:]
		case protowire.VarintType:
			v, m := protowire.ConsumeVarint(b)
			if m < 0 {
				return protowire.ParseError(m)
			}
			visit(num, typ, nil, v)
			b = b[m:]
		default:
			m := protowire.ConsumeFieldValue(num, typ, b)
			if m < 0 {
				return protowire.ParseError(m)
			}
			b = b[m:]
		}
	}
	return nil
}

// errorDiagnostics returns the summaries of error diagnostics in field num of a response.
func errorDiagnostics(response []byte, num protowire.Number) []string {
	var errs []string
	_ = fields(response, func(n protowire.Number, _ protowire.Type, v []byte, _ uint64) {
		if n != num {
			return
		}
		severity, summary := uint64(0), ""
		_ = fields(v, func(n protowire.Number, _ protowire.Type, v []byte, x uint64) {
			switch n {
			case 1:
				severity = x
			case 2:
				summary = string(v)
			}
		})
		if severity == 1 {
			errs = append(errs, summary)
		}
	})
	return errs
}

// nullConfig encodes, as msgpack, an object of the schema's block with every
// attribute null and every nested block empty: what Terraform sends for an
// empty configuration body.
func nullConfig(schema []byte) []byte {
	out, _ := config(schema, nil)
	return out
}

// config is nullConfig with the values given, already msgpack, in place of
// the nulls of their names. schema is any message whose field 2 is a Block:
// a Schema or a NestedBlock.
func config(schema []byte, given map[string][]byte) ([]byte, error) {
	var block []byte
	_ = fields(schema, func(n protowire.Number, _ protowire.Type, v []byte, _ uint64) {
		if n == 2 {
			block = v
		}
	})
	type entry struct {
		name  string
		value []byte
	}
	var entries []entry
	_ = fields(block, func(n protowire.Number, _ protowire.Type, v []byte, _ uint64) {
		switch n {
		case 2:
			_ = fields(v, func(n protowire.Number, _ protowire.Type, v []byte, _ uint64) {
				if n == 1 {
					entries = append(entries, entry{string(v), []byte{0xc0}})
				}
			})
		case 3:
			name, nesting := "", uint64(0)
			_ = fields(v, func(n protowire.Number, _ protowire.Type, v []byte, x uint64) {
				switch n {
				case 1:
					name = string(v)
				case 3:
					nesting = x
				}
			})
			value := []byte{0xc0}
			switch nesting {
			case 2, 3:
				value = []byte{0x90} // empty array
			case 4:
				value = []byte{0x80} // empty map
			}
			entries = append(entries, entry{name, value})
		}
	})
	used := 0
	out := []byte{0xde, byte(len(entries) >> 8), byte(len(entries))}
	for _, e := range entries {
		out = msgpackString(out, e.name)
		if v, ok := given[e.name]; ok {
			out = append(out, v...)
			used++
		} else {
			out = append(out, e.value...)
		}
	}
	if used != len(given) {
		return nil, fmt.Errorf("the schema lacks some of %d given names", len(given))
	}
	return out, nil
}

// nestedBlock returns the NestedBlock of the given name in a schema's block.
func nestedBlock(schema []byte, name string) []byte {
	var found []byte
	_ = fields(schema, func(n protowire.Number, _ protowire.Type, block []byte, _ uint64) {
		if n != 2 {
			return
		}
		_ = fields(block, func(n protowire.Number, _ protowire.Type, nested []byte, _ uint64) {
			if n != 3 {
				return
			}
			_ = fields(nested, func(n protowire.Number, _ protowire.Type, v []byte, _ uint64) {
				if n == 1 && string(v) == name {
					found = nested
				}
			})
		})
	})
	return found
}

func msgpackString(out []byte, s string) []byte {
	switch n := len(s); {
	case n < 32:
		out = append(out, 0xa0|byte(n))
	case n < 1<<8:
		out = append(out, 0xd9, byte(n))
	case n < 1<<16:
		out = append(out, 0xda, byte(n>>8), byte(n))
	default:
		out = append(out, 0xdb, byte(n>>24), byte(n>>16), byte(n>>8), byte(n))
	}
	return append(out, s...)
}

func msgpackArray(elements [][]byte) []byte {
	n := len(elements)
	out := []byte{0xdd, byte(n >> 24), byte(n >> 16), byte(n >> 8), byte(n)}
	for _, e := range elements {
		out = append(out, e...)
	}
	return out
}

// schemas splits a GetProviderSchema answer: the provider's schema and the data sources'.
func schemas(response []byte) (provider []byte, dataSources map[string][]byte) {
	dataSources = map[string][]byte{}
	_ = fields(response, func(n protowire.Number, _ protowire.Type, v []byte, _ uint64) {
		switch n {
		case 1:
			provider = v
		case 3:
			key, value := "", []byte(nil)
			_ = fields(v, func(n protowire.Number, _ protowire.Type, v []byte, _ uint64) {
				if n == 1 {
					key = string(v)
				} else if n == 2 {
					value = v
				}
			})
			dataSources[key] = value
		}
	})
	return
}

func dynamicValue(num protowire.Number, msgpack []byte) []byte {
	inner := protowire.AppendTag(nil, 1, protowire.BytesType)
	inner = protowire.AppendBytes(inner, msgpack)
	out := protowire.AppendTag(nil, num, protowire.BytesType)
	return protowire.AppendBytes(out, inner)
}

func median(xs []float64) float64 {
	if len(xs) == 0 {
		return 0
	}
	s := append([]float64(nil), xs...)
	sort.Float64s(s)
	if len(s)%2 == 1 {
		return s[len(s)/2]
	}
	return (s[len(s)/2-1] + s[len(s)/2]) / 2
}

func ms(d time.Duration) float64 { return float64(d) / float64(time.Millisecond) }
func us(d time.Duration) float64 { return float64(d) / float64(time.Microsecond) }

type certs struct {
	pair tls.Certificate
	pem  string
}

func makeCerts(mode string) (*certs, error) {
	switch mode {
	case "none":
		return &certs{}, nil
	case "terraform", "leaf":
		pair, text, err := clientCert(mode == "leaf")
		return &certs{pair, text}, err
	}
	return nil, fmt.Errorf("unknown -tls %q", mode)
}

// startup: n starts measuring exec to handshake and to the first schema
// answered, and n more left alone after their handshake, for memory and threads.
func startup(binary string, c *certs, n int, settle time.Duration) (map[string][]float64, error) {
	out := map[string][]float64{}
	for i := 0; i < n; i++ {
		p, handshake, err := start(binary, c.pem)
		if err != nil {
			return nil, err
		}
		began := time.Now().Add(-handshake)
		if err := p.dial(&c.pair); err != nil {
			p.stop()
			return nil, err
		}
		response, err := p.call(p.schemaMethod(), nil)
		schema := time.Since(began)
		p.stop()
		if err != nil {
			return nil, fmt.Errorf("%s: %v", p.schemaMethod(), err)
		}
		if errs := errorDiagnostics(response, 4); len(errs) > 0 {
			return nil, fmt.Errorf("schema: %v", errs)
		}
		out["handshake_ms"] = append(out["handshake_ms"], ms(handshake))
		out["schema_ms"] = append(out["schema_ms"], ms(schema))
		out["connected_ms"] = append(out["connected_ms"], ms(time.Unix(0, p.connected.Load()).Sub(began)))
		if verified := p.verified.Load(); verified != 0 {
			out["server_verified_ms"] = append(out["server_verified_ms"], ms(time.Unix(0, verified).Sub(began)))
		}

		p, handshake, err = start(binary, c.pem)
		if err != nil {
			return nil, err
		}
		time.Sleep(settle)
		rss, threads := procStatus(p.cmd.Process.Pid)
		p.stop()
		out["handshake_ms"] = append(out["handshake_ms"], ms(handshake))
		out["rss_handshake_mb"] = append(out["rss_handshake_mb"], float64(rss)/1024)
		out["threads_handshake"] = append(out["threads_handshake"], float64(threads))
	}
	return out, nil
}

// startWithSchemas starts the binary, dials it and reads its schemas.
func startWithSchemas(binary string, c *certs, env ...string) (*plugin, []byte, map[string][]byte, error) {
	p, _, err := start(binary, c.pem, env...)
	if err != nil {
		return nil, nil, nil, err
	}
	response, err := []byte(nil), p.dial(&c.pair)
	if err == nil {
		response, err = p.call(p.schemaMethod(), nil)
	}
	if err != nil {
		p.stop()
		return nil, nil, nil, err
	}
	providerSchema, dataSources := schemas(response)
	return p, providerSchema, dataSources, nil
}

// calls: one process configured as Terraform does, then single calls of
// GetMetadata (the transport's floor) and ReadDataSource alternated, then
// `total` reads from `concurrency` goroutines for the CPU they cost.
func calls(binary string, c *certs, samples, total, concurrency int) (map[string]float64, error) {
	p, providerSchema, dataSources, err := startWithSchemas(binary, c)
	if err != nil {
		return nil, err
	}
	defer p.stop()
	configure := protowire.AppendTag(nil, 1, protowire.BytesType)
	configure = protowire.AppendString(configure, "1.5.7")
	configure = append(configure, dynamicValue(2, nullConfig(providerSchema))...)
	response, err := p.call(p.configureMethod(), configure)
	if err != nil {
		return nil, err
	}
	if errs := errorDiagnostics(response, 1); len(errs) > 0 {
		return nil, fmt.Errorf("configure: %v", errs)
	}
	read := protowire.AppendTag(nil, 1, protowire.BytesType)
	read = protowire.AppendString(read, "quern_provisioner")
	read = append(read, dynamicValue(2, nullConfig(dataSources["quern_provisioner"]))...)
	read = append(read, dynamicValue(3, []byte{0xc0})...) // Terraform always sends provider_meta, null when not written
	readOnce := func() error {
		response, err := p.call("ReadDataSource", read)
		if err != nil {
			return err
		}
		if errs := errorDiagnostics(response, 2); len(errs) > 0 {
			return fmt.Errorf("read: %v", errs)
		}
		return nil
	}

	var floor, reads []float64
	deadline := time.Now().Add(15 * time.Second)
	for i := 0; i < samples && time.Now().Before(deadline); i++ {
		began := time.Now()
		// An answer of Unimplemented costs the transport as much as any.
		if _, err := p.call("GetMetadata", nil); err != nil && !strings.Contains(err.Error(), "Unimplemented") {
			return nil, err
		}
		floor = append(floor, us(time.Since(began)))
		began = time.Now()
		if err := readOnce(); err != nil {
			return nil, err
		}
		reads = append(reads, us(time.Since(began)))
	}

	pid := p.cmd.Process.Pid
	before := cpuTicks(pid)
	var next atomic.Int64
	var wg sync.WaitGroup
	var failure atomic.Value
	began := time.Now()
	for g := 0; g < concurrency; g++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			for next.Add(1) <= int64(total) {
				if err := readOnce(); err != nil {
					failure.Store(err)
					return
				}
			}
		}()
	}
	wg.Wait()
	elapsed := time.Since(began)
	if err, ok := failure.Load().(error); ok {
		return nil, err
	}
	cpu := cpuTicks(pid) - before
	rss, threads := procStatus(pid)
	return map[string]float64{
		"floor_us":        median(floor),
		"read_us":         median(reads),
		"read_own_us":     median(reads) - median(floor),
		"cpu_per_call_us": float64(cpu) * 1e4 / float64(total),
		"calls_per_s":     float64(total) / elapsed.Seconds(),
		"rss_calls_mb":    float64(rss) / 1024,
		"threads_calls":   float64(threads),
		"latency_samples": float64(len(reads)),
	}, nil
}

// parameterRead is a ReadDataSource request of a quern_parameter with
// `options` options, built on the served schema.
func parameterRead(dataSource []byte, options int) ([]byte, error) {
	option := nestedBlock(dataSource, "option")
	if option == nil {
		return nil, fmt.Errorf("quern_parameter has no option block")
	}
	rows := make([][]byte, options)
	for i := range rows {
		row, err := config(option, map[string][]byte{
			"name":  msgpackString(nil, fmt.Sprintf("Region %d", i)),
			"value": msgpackString(nil, fmt.Sprintf("region-%d", i)),
		})
		if err != nil {
			return nil, err
		}
		rows[i] = row
	}
	body, err := config(dataSource, map[string][]byte{
		"name":    msgpackString(nil, parameterName),
		"type":    msgpackString(nil, "string"),
		"default": msgpackString(nil, "region-1"),
		"option":  msgpackArray(rows),
	})
	if err != nil {
		return nil, err
	}
	read := protowire.AppendTag(nil, 1, protowire.BytesType)
	read = protowire.AppendString(read, "quern_parameter")
	read = append(read, dynamicValue(2, body)...)
	return append(read, dynamicValue(3, []byte{0xc0})...), nil
}

// No value is set for it in the environment, so the read answers its
// default, one of its options.
const parameterName = "region"

// shutdown: `calls` large reads at once on the one connection, then, `delay`
// after they began, GRPCController.Shutdown on it, as Terraform stops a
// plugin; the time from sending Shutdown to its answer, to the socket file's
// removal, to its main thread's end and to the process's end, and how many
// calls were still running.
func shutdown(binary string, c *certs, calls, options int, delay time.Duration) (map[string]float64, error) {
	socketDir, err := os.MkdirTemp("", "quern-shutdown-")
	if err != nil {
		return nil, err
	}
	defer os.RemoveAll(socketDir)
	p, _, dataSources, err := startWithSchemas(binary, c, "PLUGIN_UNIX_SOCKET_DIR="+socketDir)
	if err != nil {
		return nil, err
	}
	defer p.stop()
	read, err := parameterRead(dataSources["quern_parameter"], options)
	if err != nil {
		return nil, err
	}

	pid := p.cmd.Process.Pid
	ctx, cancel := context.WithTimeout(context.Background(), 120*time.Second)
	defer cancel()
	// Calls that end before Shutdown must have been answered without an
	// error, or the request was not what it claims to be.
	var finished, failed atomic.Int64
	var failure atomic.Value
	for i := 0; i < calls; i++ {
		go func() {
			var answer []byte
			err := p.conn.Invoke(ctx, p.service+"ReadDataSource", &read, &answer)
			if err == nil {
				if errs := errorDiagnostics(answer, 2); len(errs) > 0 {
					err = fmt.Errorf("read: %v", errs)
				}
			}
			if err != nil && failed.Add(1) == 1 {
				failure.Store(err)
			}
			finished.Add(1)
		}()
	}
	time.Sleep(delay)
	if err, ok := failure.Load().(error); ok {
		return nil, fmt.Errorf("before Shutdown: %v", err)
	}

	var removed, zombie, exited atomic.Int64
	go func() {
		for {
			if _, err := os.Stat(p.address); os.IsNotExist(err) {
				removed.Store(time.Now().UnixNano())
				return
			}
			if exited.Load() != 0 {
				return
			}
			time.Sleep(500 * time.Microsecond)
		}
	}()
	// The main thread ends once the process has called exit; from there to
	// its end, the kernel frees its memory, in proportion to its size.
	go func() {
		for exited.Load() == 0 {
			if procState(pid) == "Z" {
				zombie.Store(time.Now().UnixNano())
				return
			}
			time.Sleep(200 * time.Microsecond)
		}
	}()
	rss, threads := procStatus(pid)
	peak := make(chan int)
	go func() {
		most := rss
		for exited.Load() == 0 {
			if now, _ := procStatus(pid); now > most {
				most = now
			}
			time.Sleep(time.Millisecond)
		}
		peak <- most
	}()
	runningBefore := calls - int(finished.Load())
	sent := time.Now()
	empty := []byte(nil)
	var answer []byte
	shutdownErr := p.conn.Invoke(ctx, "/plugin.GRPCController/Shutdown", &empty, &answer)
	answered := time.Since(sent)
	runningAnswered := calls - int(finished.Load())
	// Process.Wait, not Cmd.Wait: the end of the process, not of its pipes.
	if _, err := p.cmd.Process.Wait(); err != nil {
		return nil, err
	}
	ended := time.Since(sent)
	exited.Store(time.Now().UnixNano())
	most := <-peak
	if shutdownErr != nil {
		return nil, fmt.Errorf("Shutdown: %v", shutdownErr)
	}
	result := map[string]float64{
		"answered_ms":      ms(answered),
		"ended_ms":         ms(ended),
		"running_before":   float64(runningBefore),
		"running_answered": float64(runningAnswered),
		"threads":          float64(threads),
		"rss_mb":           float64(rss) / 1024,
		"peak_rss_mb":      float64(most) / 1024,
		"request_mb":       float64(len(read)) / (1 << 20),
	}
	if at := zombie.Load(); at != 0 {
		result["main_thread_ended_ms"] = ms(time.Unix(0, at).Sub(sent))
	} else {
		result["main_thread_ended_ms"] = ms(ended) // not seen before the end
	}
	if at := removed.Load(); at != 0 {
		result["removed_ms"] = ms(time.Unix(0, at).Sub(sent))
	} else {
		result["removed_ms"] = -1 // still there after the process ended
	}
	return result, nil
}

func main() {
	if len(os.Args) < 2 {
		fmt.Fprintln(os.Stderr, "usage: quern-bench startup|calls|shutdown -binary B [flags]")
		os.Exit(2)
	}
	fs := flag.NewFlagSet(os.Args[1], flag.ExitOnError)
	binary := fs.String("binary", "", "provider binary")
	mode := fs.String("tls", "terraform", "client certificate: terraform (a CA, as Terraform makes it), leaf, none")
	n := fs.Int("n", 10, "starts (startup)")
	settle := fs.Duration("settle", 200*time.Millisecond, "wait after the handshake before reading memory (startup)")
	samples := fs.Int("samples", 2000, "single calls of each kind (calls)")
	total := fs.Int("calls", 20000, "calls under load (calls)")
	concurrency := fs.Int("concurrency", 10, "calls at once under load, Terraform's default parallelism (calls)")
	inFlight := fs.Int("in-flight", 8, "large reads in flight at Shutdown (shutdown)")
	options := fs.Int("options", 200000, "options of each large read (shutdown)")
	delay := fs.Duration("delay", 200*time.Millisecond, "from starting the reads to sending Shutdown (shutdown)")
	_ = fs.Parse(os.Args[2:])
	if *binary == "" {
		fmt.Fprintln(os.Stderr, "-binary is required")
		os.Exit(2)
	}
	c, err := makeCerts(*mode)
	var result any
	if err == nil {
		switch os.Args[1] {
		case "startup":
			result, err = startup(*binary, c, *n, *settle)
		case "calls":
			result, err = calls(*binary, c, *samples, *total, *concurrency)
		case "shutdown":
			result, err = shutdown(*binary, c, *inFlight, *options, *delay)
		default:
			err = fmt.Errorf("unknown command %q", os.Args[1])
		}
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, "quern-bench:", err)
		os.Exit(1)
	}
	_ = json.NewEncoder(os.Stdout).Encode(result)
}
